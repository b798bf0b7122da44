/*
 * Checks the hex formatter alone and the whole frame dump against text spelled out in full or
 * rebuilt by a simpler method. The dump tests build a raw record with header(), append data bytes
 * whose count matches the length given there, and pass it through dump_of(), which parses it
 * before dumping. The expected texts fix the line breaks and the handling of control characters.
 */
#include "frame/dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The dump of `raw` (cut into a frame first), stamped with the time "T".
std::string dump_of(const std::vector<uint8_t>& raw) {
  // EXPECT_TRUE lets the function run on after a failure, so the early return is what keeps an
  // unparsed record from being dereferenced.
  auto cut = parse_frame(raw);
  EXPECT_TRUE(cut);
  if (!cut) return {};
  std::string text;
  append_frame_dump(raw, cut->frame, "T", text);
  return text;
}

// Builds a 36-byte header; the zero fill ends both call texts. `from` starts at offset 8 and `to`
// at 18, so `from` has ten bytes of room before it runs into the next field. Only the lowest
// length byte is set, which limits the data to 255 bytes.
std::vector<uint8_t> header(uint8_t data_kind, std::string_view from, uint8_t data_len) {
  std::vector<uint8_t> h(36, 0);
  h[0] = 0x01;
  h[4] = data_kind;
  h[6] = 0xF0;
  std::copy(from.begin(), from.end(), h.begin() + 8);
  std::string_view to = "APRS";
  std::copy(to.begin(), to.end(), h.begin() + 18);
  h[28] = data_len;
  h[32] = 0x78;
  h[33] = 0x56;
  h[34] = 0x34;
  h[35] = 0x12;
  return h;
}

// The 27th byte differs from the rest, so the text shows that it opens the second line and that no
// separator follows it.
TEST(HexLines, TwentySixBytesALine) {
  std::vector<uint8_t> b27(27, 0x0A);
  b27[26] = 0xFF;
  EXPECT_EQ(hex_lines({}), "");
  EXPECT_EQ(hex_lines(std::vector<uint8_t>{0x0A}), "0a");
  EXPECT_EQ(hex_lines(std::vector<uint8_t>(26, 0xAB)),
            "ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab");
  EXPECT_EQ(hex_lines(b27),
            "0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a\nff");
}

TEST(HexLines, EveryLengthAndByteAppendedAfterExistingText) {
  // Lengths around the line width and the four-byte steps, varied bytes,
  // appended after text that must stay untouched.
  std::vector<uint8_t> bytes;
  // Runs up to 83 bytes: three full lines and a tail of five. A line of 26 takes six four-byte
  // steps and two single bytes, the tail one step and one single byte.
  for (std::size_t n = 0; n <= 3 * HEX_BYTES_PER_LINE + 5; ++n) {
    std::string expected = "kept:";
    for (std::size_t i = 0; i < n; ++i) {
      char pair[4];
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>((n * 37 + i * 11) & 0xFF));
      // The separator goes before each byte but the first, so nothing trails the last one; line
      // feeds come before bytes 26, 52 and 78.
      if (i > 0) expected += i % HEX_BYTES_PER_LINE == 0 ? "\n" : " ";
      expected += pair;
    }
    bytes.clear();
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(n * 37 + i * 11));
    std::string text = "kept:";
    append_hex_lines(bytes, text);
    EXPECT_EQ(text, expected) << n;
  }
}

// The 36 header bytes fill one line and ten places of the next, so the full read breaks after data
// byte 15 while the payload view breaks after data byte 25. Of the bytes below 0x20 only tab, line
// feed and carriage return show up in the ascii part.
TEST(DumpFrame, FortyDataBytes) {
  auto raw = header('U', "N0CALL-9", 40);
  for (uint8_t b = 0; b < 40; ++b) raw.push_back(b);
  EXPECT_EQ(dump_of(raw),
            "----------\n"
            "[T]\n"
            "----------\n"
            "Full Read (hex):\n"
            "01 00 00 00 55 00 f0 00 4e 30 43 41 4c 4c 2d 39 00 00 41 50 52 53 00 00 00 00\n"
            "00 00 28 00 00 00 78 56 34 12 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
            "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27\n"
            "Raw Header:\n"
            "01 00 00 00 55 00 f0 00 4e 30 43 41 4c 4c 2d 39 00 00 41 50 52 53 00 00 00 00\n"
            "00 00 28 00 00 00 78 56 34 12\n"
            "Parsed Header:\n"
            "  Port: 1\n"
            "  Data Kind: 'U' (as char)\n"
            "  Call From: N0CALL-9\n"
            "  Call To: APRS\n"
            "  Data Length: 40\n"
            "Payload (hex):\n"
            "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19\n"
            "1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27\n"
            "Payload (ascii):\n"
            "\t\n\r !\"#$%&'\n");
}

// Four 0xFF bytes read as a signed port give -1. Data kind 0xE9 is taken as U+00E9, two bytes in
// UTF-8. Empty data leaves a blank line under both payload titles.
TEST(DumpFrame, EmptyDataAndLatin1DataKind) {
  auto raw = header(0xE9, "N0CALL", 0);
  raw[0] = 0xFF;  // port -1
  raw[1] = 0xFF;
  raw[2] = 0xFF;
  raw[3] = 0xFF;
  EXPECT_EQ(dump_of(raw),
            "----------\n"
            "[T]\n"
            "----------\n"
            "Full Read (hex):\n"
            "ff ff ff ff e9 00 f0 00 4e 30 43 41 4c 4c 00 00 00 00 41 50 52 53 00 00 00 00\n"
            "00 00 00 00 00 00 78 56 34 12\n"
            "Raw Header:\n"
            "ff ff ff ff e9 00 f0 00 4e 30 43 41 4c 4c 00 00 00 00 41 50 52 53 00 00 00 00\n"
            "00 00 00 00 00 00 78 56 34 12\n"
            "Parsed Header:\n"
            "  Port: -1\n"
            "  Data Kind: '\xC3\xA9' (as char)\n"
            "  Call From: N0CALL\n"
            "  Call To: APRS\n"
            "  Data Length: 0\n"
            "Payload (hex):\n"
            "\n"
            "Payload (ascii):\n"
            "\n");
}

// Header texts come off the wire: control characters in them are shown as
// U+FFFD instead of reaching the terminal.
TEST(DumpFrame, ControlCharactersInHeaderTextsAreNeutralised) {
  // One dump with the two header lines expected in it. The cases cover ESC, NUL, a tab and U+009B,
  // the last both as a single data kind byte and as two UTF-8 bytes in a call, which become one
  // U+FFFD.
  struct Case {
    uint8_t data_kind;
    std::string from;
    std::string kind_line;
    std::string from_line;
  };
  const Case cases[] = {
      {'m', "N0CALL", "  Data Kind: 'm' (as char)", "  Call From: N0CALL"},
      {0x1B, "A\x1B[2J", "  Data Kind: '\uFFFD' (as char)", "  Call From: A\uFFFD[2J"},
      {0x00,
       "A\xC2\x9B"
       "B",
       "  Data Kind: '\uFFFD' (as char)", "  Call From: A\uFFFDB"},
      {0x9B, "A\tB", "  Data Kind: '\uFFFD' (as char)", "  Call From: A\uFFFDB"},
  };
  for (const auto& c : cases) {
    std::string text = dump_of(header(c.data_kind, c.from, 0));
    // The line feeds on both sides make the search match a whole line, not a part of one.
    EXPECT_NE(text.find("\n" + c.kind_line + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + c.from_line + "\n"), std::string::npos) << text;
  }
}

}  // namespace

namespace {

// The payload's hex lines break every 26 bytes counted from the first data
// byte, whatever the length, although the full read's break elsewhere.
TEST(DumpFrame, PayloadHexLinesForEveryLength) {
  // From 17 data bytes on, the full read has a line feed inside the data that must turn into a
  // space; from 27 on, the payload needs one of its own. The loop ends at 107, which still fits
  // the counter and the length byte.
  for (uint8_t n = 0; n <= 4 * HEX_BYTES_PER_LINE + 3; ++n) {
    auto raw = header('U', "N0CALL", n);
    std::vector<uint8_t> data;
    for (uint8_t b = 0; b < n; ++b) data.push_back(static_cast<uint8_t>(0xA0 + b));
    raw.insert(raw.end(), data.begin(), data.end());
    std::string dump = dump_of(raw);
    const std::string expected = "Payload (hex):\n" + hex_lines(data) + "\nPayload (ascii):\n";
    EXPECT_NE(dump.find(expected), std::string::npos) << int{n} << "\n" << dump;
  }
}

}  // namespace
