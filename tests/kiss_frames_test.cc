// framescout's monitor records for AX.25 frames against Direwolf's own: each
// frame of a table is written to a real Direwolf's KISS port, Direwolf
// "transmits" it (into a null audio device) and sends its monitor record of
// it to an AGWPE monitoring client; framescout's decoding of the same frame
// must give the same bytes, with Direwolf's time of day.

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/direwolf.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/loopback.h"
#include "gtest/gtest.h"
#include "wire/agwpe_frame.h"
#include "wire/ax25.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The head holds the control byte and, for kinds that have one, the protocol byte; the text
// follows unchanged, so body({0x03, 0xF0}, "hi") is 03 F0 68 69. A string literal passed as info
// ends at its first zero byte, so a 0x00 has to go into the head.
Bytes body(std::initializer_list<uint8_t> head, std::string_view info = "") {
  Bytes b(head);
  b.insert(b.end(), info.begin(), info.end());
  return b;
}

// Both ends are included: 0x80 to 0xFF gives 128 bytes. The counter is an int because a uint8_t
// would wrap from 255 to 0 and never pass 0xFF.
Bytes byte_range(int from, int to) {
  Bytes b;
  for (int i = from; i <= to; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

Bytes joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Eight digipeaters with SSIDs from 0 to 15. The case that uses them sets repeated to 3, so the
// path has both repeated and still unused entries.
const std::vector<Station> EIGHT = {{"WIDE1", 1}, {"WIDE2", 2}, {"RELAY", 0}, {"N1ABC", 15},
                                    {"D5", 5},    {"D6", 6},    {"D7", 7},    {"LAST", 8}};

// The name only labels a failure through SCOPED_TRACE; the frame is what ax25_bytes encodes, both
// for Direwolf and for framescout's decoder.
struct Case {
  const char* name;
  Ax25Fields frame;
};

// Cases with designated initialisers leave the other fields at the defaults of Ax25Fields. The
// positional ones depend on its member order: destination, source, digipeaters, repeated, bits,
// body.
std::vector<Case> cases() {
  using CB = CommandBits;
  const Station aprs{"APRS", 0};
  const Station mobile{"N0CALL", 9};
  return {
      {"ui command",
       {aprs, mobile, {}, 0, CB::command, body({0x03, 0xF0}, "!4903.50N/07201.75W-")}},
      {"ui response", {.bits = CB::response, .body = body({0x03, 0xF0}, "hi")}},
      {"ui old style 00", {.bits = CB::none, .body = body({0x03, 0xF0}, "hi")}},
      {"ui old style 11, poll", {.bits = CB::both, .body = body({0x13, 0xF0}, "hi")}},
      {"ui net/rom pid", {.body = body({0x03, 0xCF}, "NODES")}},
      {"ui without information", {.body = body({0x03, 0xF0})}},
      {"ui without pid", {.body = body({0x03})}},
      {"ui escaped pid", {.body = body({0x03, 0xFF, 0xF0}, "abc")}},
      {"ui one digipeater",
       {aprs, mobile, {{"WIDE1", 1}}, 0, CB::command, body({0x03, 0xF0}, ">status")}},
      {"ui one digipeater, repeated",
       {aprs, mobile, {{"WIDE1", 1}}, 1, CB::response, body({0x03, 0xF0}, ">status")}},
      {"ui eight digipeaters", {aprs, mobile, EIGHT, 3, CB::command, body({0x03, 0xF0}, "x")}},
      {"ssids 15", {{"ABCDEF", 15}, {"Q1Q", 15}, {}, 0, CB::command, body({0x03, 0xF0}, "x")}},
      {"ssids 0, six characters",
       {{"ABCDEF", 0}, {"N0CALL", 0}, {}, 0, CB::command, body({0x03, 0xF0}, "x")}},
      {"information 0x01-0x7f", {.body = joined(body({0x03, 0xF0}), byte_range(0x01, 0x7F))}},
      {"information 0x80-0xff", {.body = joined(body({0x03, 0xF0}), byte_range(0x80, 0xFF))}},
      {"i command", {.bits = CB::command, .body = body({0xB6, 0xF0}, "hello\r\nthere")}},
      {"i response", {.bits = CB::response, .body = body({0x54, 0xF0}, "data")}},
      {"i old style", {.bits = CB::none, .body = body({0xFE, 0xF0}, "abc")}},
      {"i taken as modulo 128", {.body = body({0x02, 0xF0, 0xF0}, "abc")}},
      {"i segment", {.body = body({0x10, 0x08}, "seg")}},
      {"rr command", {.bits = CB::command, .body = body({0x31})}},
      {"rr response, final", {.bits = CB::response, .body = body({0xF1})}},
      {"rr taken as modulo 128", {.bits = CB::response, .body = body({0x01, 0x61}, "b")}},
      {"rnr", {.bits = CB::response, .body = body({0x45})}},
      {"rej old style 11", {.bits = CB::both, .body = body({0x89})}},
      {"srej", {.bits = CB::response, .body = body({0xAD})}},
      {"srej modulo 128 with information",
       {.bits = CB::response, .body = body({0x0D, 0xAA}, "zz")}},
      {"sabme", {.bits = CB::command, .body = body({0x7F})}},
      {"sabm", {.bits = CB::command, .body = body({0x2F})}},
      {"sabm with information", {.bits = CB::command, .body = body({0x3F}, "abc")}},
      {"disc", {.bits = CB::command, .body = body({0x53})}},
      {"dm", {.bits = CB::response, .body = body({0x1F})}},
      {"ua", {.bits = CB::response, .body = body({0x73})}},
      {"frmr", {.bits = CB::response, .body = body({0x97}, "\x01\x02\x03")}},
      {"xid command", {.bits = CB::command, .body = body({0xBF}, "\x82\x80")}},
      {"xid response", {.bits = CB::response, .body = body({0xAF}, "xyz")}},
      {"test", {.bits = CB::command, .body = body({0xF3}, "test text")}},
      {"u other", {.bits = CB::command, .body = body({0x27})}},
      {"u other, poll", {.bits = CB::none, .body = body({0x37}, "q")}},
  };
}

// The time of day in a monitor text: the eight characters after the end of
// its description, " >[".
std::string time_in(const std::string& text) {
  const auto at = text.find(" >[");
  // The marker is three characters long, so " >[12:34:56" yields "12:34:56". Without a marker the
  // result is empty.
  return at == std::string::npos ? "" : text.substr(at + 3, 8);
}

// Closes the socket on every way out of the test, including the early return of a failed ASSERT.
// Each descriptor needs a single owner, as a copy would close it a second time.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(KissFrameText, DecodingMatchesDirewolfsMonitorRecords) {
  HarnessTempDir dir;
  auto engine = start_direwolf(dir.path, {.config_template = "direwolf-transmit.conf.in"});
  ASSERT_TRUE(engine) << engine.error();
  Fd agw{connect_loopback(engine->agw_port)};
  Fd kiss{connect_loopback(engine->kiss_port)};
  ASSERT_GE(agw.fd, 0);
  ASSERT_GE(kiss.fd, 0);
  const auto request = monitor_request(0);
  ASSERT_TRUE(write_all(agw.fd, Bytes(request.begin(), request.end())));

  // Direwolf starts monitoring a moment after the request: until a warm-up
  // frame comes back, nothing it sends would be complete.
  const Bytes warm_up = ax25_bytes({.body = body({0x03, 0xF0}, "warm-up")});
  bool monitoring = false;
  // At most 20 tries of 500 ms each, about 10 s. Several warm-up frames may be on their way by the
  // time the first record arrives.
  for (int i = 0; i < 20 && !monitoring; ++i) {
    ASSERT_TRUE(write_all(kiss.fd, kiss_bytes(warm_up)));
    monitoring = read_agwpe_frame(agw.fd, 500ms).has_value();
  }
  ASSERT_TRUE(monitoring) << "Direwolf sent no monitor record";
  // Skips the records of warm-up frames that come in late, which would otherwise be paired with
  // the first cases. A failed read or a 10 s timeout ends the loop with an empty result. No case
  // may carry the text "warm-up", or its record would be skipped too.
  const auto next_record = [&agw]() {
    for (;;) {
      auto record = read_agwpe_frame(agw.fd, 10s);
      if (!record || std::string(record->data.begin(), record->data.end()).find("warm-up") ==
                         std::string::npos) {
        return record;
      }
    }
  };

  const std::vector<Case> table = cases();
  ASSERT_GE(table.size(), 30u);
  // Reused for every case, so a field that the decoder left unset would keep the previous case's
  // value and could show up as a difference.
  AgwpeFrame ours;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const Bytes frame = ax25_bytes(c.frame);
    // One frame is written and its record read before the next goes out: records are matched to
    // cases by order alone. A missing record therefore ends the test, since later pairs would be
    // shifted.
    ASSERT_TRUE(write_all(kiss.fd, kiss_bytes(frame)));
    auto theirs = next_record();
    ASSERT_TRUE(theirs) << "no monitor record from Direwolf";
    ASSERT_EQ(theirs->data_kind, 'T');
    const std::string their_text(theirs->data.begin(), theirs->data.end());
    // Direwolf's own time is passed in, so the texts can be compared whole, without depending on
    // the clock.
    auto decoded = ax25_to_monitor_frame(frame, 0, time_in(their_text), ours);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::string(ours.data.begin(), ours.data.end()), their_text);
    EXPECT_EQ(ours.call_from, theirs->call_from);
    EXPECT_EQ(ours.call_to, theirs->call_to);
    EXPECT_EQ(ours.channel, theirs->channel);
    EXPECT_EQ(ours.pid, theirs->pid);
  }
  stop_process(engine->process);
}

}  // namespace
