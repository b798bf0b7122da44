/*
 * Runs KISS bytes through kiss_take and checks the records, ports, wire bytes and errors that come
 * out. The frames are built by hand and joined into one buffer, so each test also covers several
 * frames arriving in a single read.
 */
#include "wire/kiss_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wire/agwpe_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A UI frame N0CALL-9 > APRS with `info`, as a KISS data frame of `port`.
Bytes kiss_ui(std::string_view info, uint8_t port = 0) {
  // FEND and the command byte come first, then the two addresses with each character shifted left
  // by one bit: 'A' (0x41) is sent as 0x82. In 0x73 bits 1 to 4 hold the 9 of N0CALL-9 and the
  // lowest bit marks the last address. Nothing is escaped here, so info must hold no 0xC0 or 0xDB,
  // and port 12 would not work (12 << 4 is 0xC0).
  const uint8_t head[] = {0xC0, static_cast<uint8_t>(port << 4),
                          0x82, 0xA0,
                          0xA4, 0xA6,
                          0x40, 0x40,
                          0xE0, 0x9C,
                          0x60, 0x86,
                          0x82, 0x98,
                          0x98, 0x73,
                          0x03, 0xF0};
  std::string f(reinterpret_cast<const char*>(head), sizeof head);
  f += info;
  f += '\xC0';
  return Bytes(f.begin(), f.end());
}

struct Seen {
  std::vector<std::string> texts;
  std::vector<int32_t> ports;
  std::vector<Bytes> raws;
  std::vector<std::string> errors;

  void take(KissStream& stream, std::span<const uint8_t> bytes) {
    kiss_take(
        stream, bytes, "01:02:03",
        [this](std::span<const uint8_t> raw, const AgwpeFrame& frame, std::span<const uint8_t>) {
          // Copies throughout, because the arguments are valid only during the call.
          texts.emplace_back(frame.data.begin(), frame.data.end());
          ports.push_back(frame.channel);
          raws.emplace_back(raw.begin(), raw.end());
        },
        [this](std::string_view why) { errors.emplace_back(why); });
  }
};

TEST(KissTake, DecodesEachFrameAndReportsTheDroppedOnes) {
  KissStream stream = kiss_stream(std::vector<uint8_t>{0});
  Bytes bytes = kiss_ui("one");
  // This one is de-framed without trouble and fails in the decoder, while the next fails in the
  // de-framer; both reasons must reach the same error sink.
  const Bytes short_frame = {0xC0, 0x00, 'x', 'y', 'z', 0xC0};
  const Bytes bad_escape = {0xC0, 0x00, 'a', 0xDB, 'b', 0xC0};
  for (const Bytes* b : {&short_frame, &bad_escape})
    bytes.insert(bytes.end(), b->begin(), b->end());
  Bytes two = kiss_ui("two");
  bytes.insert(bytes.end(), two.begin(), two.end());
  Seen seen;
  seen.take(stream, bytes);
  // The length 61 keeps the final zero byte, which a string built from the bare literal would
  // lose.
  EXPECT_EQ(
      seen.texts,
      (std::vector<std::string>{
          std::string(" 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=3 P=0 >[01:02:03]\rone\r\0", 61),
          std::string(" 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=3 P=0 >[01:02:03]\rtwo\r\0", 61)}));
  EXPECT_EQ(seen.errors, (std::vector<std::string>{"shorter than 15 bytes (3)",
                                                   "bad KISS escape: FESC followed by 0x62"}));
  // The raw bytes are the record on the wire, as the dump shows it.
  ASSERT_EQ(seen.raws.size(), 2u);
  auto cut = parse_frame(seen.raws[1]);
  ASSERT_TRUE(cut);
  EXPECT_EQ(std::string(cut->frame.data.begin(), cut->frame.data.end()), seen.texts[1]);
  EXPECT_EQ(cut->consumed, seen.raws[1].size());
}

TEST(KissTake, GivesEachRecordThePortItCameOn) {
  KissStream stream = kiss_stream(std::vector<uint8_t>{1, 3});
  Bytes bytes;
  // Commands 0x10 and 0x30 are in the set; 0x20 and 0x00 are not and vanish without an error.
  for (const auto& [info, port] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}, {"d", 0}}) {
    Bytes frame = kiss_ui(info, static_cast<uint8_t>(port));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  Seen seen;
  seen.take(stream, bytes);
  EXPECT_EQ(seen.ports, (std::vector<int32_t>{1, 3}));
  ASSERT_EQ(seen.texts.size(), 2u);
  // The text counts ports from one, the channel from zero: channel 1 reads "2:".
  EXPECT_TRUE(seen.texts[0].starts_with(" 2:Fm N0CALL-9 To APRS")) << seen.texts[0];
  EXPECT_TRUE(seen.texts[1].starts_with(" 4:Fm N0CALL-9 To APRS")) << seen.texts[1];
}

}  // namespace
