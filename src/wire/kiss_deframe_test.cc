/*
 * Feeds hand-built KISS byte streams to the de-framer and compares what it hands on, frames and
 * errors alike, as short texts in stream order. The table test runs each stream whole and again
 * one byte per call, so the result may not depend on where reads split. A second test holds one
 * frame open through a megabyte of data to check the memory bound and the recovery after it.
 */
#include "wire/kiss_deframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the de-framer handed on, one entry per frame or error: the frame's
// bytes as text after its port ("3:ab"), or "error: {why}".
std::vector<std::string> events_of(KissDeframer& d, const Bytes& bytes, bool byte_by_byte) {
  std::vector<std::string> events;
  // Runs while d still holds the finished frame's port, which a later command byte may overwrite.
  // The bytes are copied into a string because the span is valid only during the call.
  const KissFrameSink sink = [&](const std::expected<std::span<const uint8_t>, std::string>& f) {
    events.push_back(f ? std::to_string(d.port) + ":" + std::string(f->begin(), f->end())
                       : "error: " + f.error());
  };
  if (byte_by_byte) {
    // Splits even an escape pair over two calls, so all progress has to survive in d.
    for (uint8_t b : bytes) kiss_deframe(d, std::span<const uint8_t>(&b, 1), sink);
  } else {
    kiss_deframe(d, bytes, sink);
  }
  return events;
}

const Bytes FRAME_A = {0xC0, 0x00, 'a', 'b', 0xC0};
// Sent after faulty frames: "0:z" comes out only if the stream was picked up again at the right
// FEND.
const Bytes FRAME_Z = {0xC0, 0x00, 'z', 0xC0};

struct Case {
  const char* name;
  Bytes stream;
  std::vector<std::string> events;
  std::vector<uint8_t> ports = {0};
};

TEST(KissDeframe, TakesDataFramesOfItsPortAndResynchronisesAtTheNextFend) {
  // Exactly the limit, which still passes: append refuses a byte only when 4096 are already held.
  // Of two extra 'q' bytes the first causes the error and the second is skipped, so one error is
  // expected.
  const std::string big(KISS_MAX_FRAME, 'q');
  // The lone FESC case has a single FEND between its frames: it ends the bad escape and also opens
  // the next frame, so 0x00 'z' is taken at once. With ports {0, 1, 15} the set is 0x8003, and
  // command 0x20 (port 2) finds its bit clear.
  const Case cases[] = {
      {"one frame", FRAME_A, {"0:ab"}},
      {"frames sharing a FEND", {0xC0, 0x00, 'a', 0xC0, 0x00, 'b', 0xC0}, {"0:a", "0:b"}},
      {"escapes", {0xC0, 0x00, 0xDB, 0xDC, 'x', 0xDB, 0xDD, 0xC0}, {"0:\xC0x\xDB"}},
      {"escaped forms alone are data", {0xC0, 0x00, 0xDC, 0xDD, 0xC0}, {"0:\xDC\xDD"}},
      {"bytes before the first FEND are not a frame",
       cat({{'j', 'u', 'n', 'k'}, FRAME_A}),
       {"0:ab"}},
      {"no FEND at all", {'a', 'b', 'c'}, {}},
      {"empty frames and fill", {0xC0, 0xC0, 0xC0, 0x00, 0xC0, 0xC0}, {}},
      {"unfinished frame waits", {0xC0, 0x00, 'a', 'b'}, {}},
      {"another port", cat({{0xC0, 0x10, 'x', 0xC0}, FRAME_A}), {"0:ab"}},
      {"non-data commands",
       cat({{0xC0, 0x01, 0x32, 0xC0, 0xC0, 0x06, 'h', 0xC0, 0xC0, 0xFF, 0xC0}, FRAME_A}),
       {"0:ab"}},
      {"the chosen port only", {0xC0, 0x00, 'x', 0xC0, 0xC0, 0x30, 'y', 0xC0}, {"3:y"}, {3}},
      {"several ports, each frame with its own",
       {0xC0, 0x10, 'a', 0xC0, 0xC0, 0x20, 'b', 0xC0, 0xC0, 0xF0, 'c', 0xC0, 0xC0, 0x00, 'd', 0xC0},
       {"1:a", "15:c", "0:d"},
       {0, 1, 15}},
      {"a non-data command of a chosen port",
       {0xC0, 0x11, 'x', 0xC0, 0xC0, 0x10, 'y', 0xC0},
       {"1:y"},
       {1}},
      {"escaped command byte of port 12", {0xC0, 0xDB, 0xDC, 'p', 0xC0}, {"12:p"}, {12}},
      {"bad escaped command byte", cat({{0xC0, 0xDB, 0x41, 'x', 0xC0}, FRAME_Z}), {"0:z"}},
      {"bad escape",
       cat({{0xC0, 0x00, 'a', 0xDB, 0x41, 'b', 0xDB, 0xC0}, FRAME_Z}),
       {"error: bad KISS escape: FESC followed by 0x41", "0:z"}},
      {"lone FESC at the end",
       {0xC0, 0x00, 'a', 0xDB, 0xC0, 0x00, 'z', 0xC0},
       {"error: bad KISS escape: FESC at the end of a frame", "0:z"}},
      {"FESC FESC",
       cat({{0xC0, 0x00, 0xDB, 0xDB, 0xDC, 0xC0}, FRAME_Z}),
       {"error: bad KISS escape: FESC followed by 0xDB", "0:z"}},
      {"longest frame", cat({{0xC0, 0x00}, Bytes(big.begin(), big.end()), {0xC0}}), {"0:" + big}},
      {"one byte too many",
       cat({{0xC0, 0x00}, Bytes(big.begin(), big.end()), {'q', 'q', 0xC0}, FRAME_Z}),
       {"error: KISS frame longer than 4096 bytes", "0:z"}},
      {"escaped byte too many",
       cat({{0xC0, 0x00}, Bytes(big.begin(), big.end()), {0xDB, 0xDC, 0xC0}, FRAME_Z}),
       {"error: KISS frame longer than 4096 bytes", "0:z"}},
  };
  for (const Case& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byte_by_byte ? ", byte by byte" : ", in one piece"));
      // A fresh one per run, as cases such as the unfinished frame leave it in mid-stream.
      KissDeframer d;
      d.ports = kiss_port_set(c.ports);
      EXPECT_EQ(events_of(d, c.stream, byte_by_byte), c.events);
    }
  }
}

TEST(KissDeframe, MemoryStaysBoundedOnEndlessFrames) {
  KissDeframer d;
  const Bytes start = {0xC0, 0x00};
  const Bytes chunk(64 * 1024, 'x');
  std::vector<std::string> events = events_of(d, start, false);
  for (int i = 0; i < 16; ++i) {
    auto more = events_of(d, chunk, false);
    events.insert(events.end(), more.begin(), more.end());
  }
  EXPECT_EQ(events, std::vector<std::string>{"error: KISS frame longer than 4096 bytes"});
  // Clearing a vector keeps its capacity, so this still sees the peak; twice the limit leaves room
  // for the vector's growth steps.
  EXPECT_LE(d.frame.capacity(), 2 * KISS_MAX_FRAME);
  EXPECT_EQ(events_of(d, FRAME_Z, false), std::vector<std::string>{"0:z"});
}

}  // namespace
