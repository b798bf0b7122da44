/*
 * Checks the AGWPE frame functions with hand-built bytes, so that an error in the layout is not
 * hidden by building the input with the code under test. The frame tests start from one 36-byte
 * header builder, change its length field, append data or cut the buffer, and look at the frame,
 * the byte count or the error kind that comes back. The request tests compare whole 36-byte
 * arrays. The text tests are tables of raw bytes and expected text, where embedded NULs need
 * strings built with an explicit length.
 */
#include "wire/agwpe_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes its text up to the first NUL when given a plain literal, so it suits only data without NUL
// bytes.
std::vector<uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A 36-byte header with a distinct value in every field, data_len as given.
std::vector<uint8_t> header(int32_t data_len) {
  // Offsets: channel 0, data kind 4, reserved 5, pid 6, reserved 7, call_from 8, call_to 18, data
  // length 28, user 32. The zeros at 28 to 31 are placeholders that the loop below overwrites.
  std::vector<uint8_t> h = {0xFF, 0xFF, 0xFF, 0xFF, 'U',  0x01, 0xF0, 0x02, 'N',  '0',  'C',  'A',
                            'L',  'L',  '-',  '9',  0x00, 0x00, 'A',  'P',  'R',  'S',  0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0x78, 0x56, 0x34, 0x12};
  // The unsigned copy keeps the bit pattern of a negative length: -1 is written as FF FF FF FF.
  auto len = static_cast<uint32_t>(data_len);
  // Little-endian, lowest byte first: a length of 10 becomes 0A 00 00 00.
  for (int i = 0; i < 4; ++i) h[28 + i] = static_cast<uint8_t>(len >> (8 * i));
  return h;
}

TEST(ParseFrame, ReadsEveryHeaderFieldAtItsOffset) {
  auto buffer = header(3);
  buffer.insert(buffer.end(), {'a', 'b', 'c'});
  auto cut = parse_frame(buffer);
  ASSERT_TRUE(cut) << frame_error_text(cut.error());
  const AgwpeFrame& f = cut->frame;
  EXPECT_EQ(f.channel, -1);  // FF FF FF FF is signed
  EXPECT_EQ(f.data_kind, 'U');
  EXPECT_EQ(f.reserved1, 0x01);
  EXPECT_EQ(f.pid, 0xF0);
  EXPECT_EQ(f.reserved2, 0x02);
  // The length 10 is needed because a string made from the bare literal would end at the first
  // NUL, and the padding has to be compared too.
  EXPECT_EQ(std::string(f.call_from.begin(), f.call_from.end()), std::string("N0CALL-9\0\0", 10));
  EXPECT_EQ(std::string(f.call_to.begin(), f.call_to.end()), std::string("APRS\0\0\0\0\0\0", 10));
  EXPECT_EQ(f.data_len, 3);
  EXPECT_EQ(f.user, 0x12345678u);
  EXPECT_EQ(f.data, bytes("abc"));
  // 36 header bytes and 3 data bytes.
  EXPECT_EQ(cut->consumed, 39u);
}

TEST(ParseFrame, EmptyDataIsCompleteWithTheHeader) {
  auto cut = parse_frame(header(0));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->frame.data.empty());
  EXPECT_EQ(cut->consumed, HEADER_LEN);
}

TEST(ParseFrame, StopsExactlyAtTheEndOfTheFirstFrame) {
  auto buffer = header(2);
  buffer.insert(buffer.end(), {'x', 'y'});
  auto next = header(5);
  // Only 20 bytes of the second header follow, so the buffer holds 58 bytes. The first frame must
  // still be cut, using 38, without the unfinished one behind it having any effect.
  buffer.insert(buffer.end(), next.begin(), next.begin() + 20);
  auto cut = parse_frame(buffer);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->frame.data, bytes("xy"));
  EXPECT_EQ(cut->consumed, 38u);
}

TEST(ParseFrame, IncompleteFramesNameBothLengths) {
  struct Case {
    std::vector<uint8_t> buffer;
    std::string message;
  };
  // One byte short of the 46 the frame needs, the closest an incomplete frame comes to being
  // whole.
  auto partial = header(10);
  partial.resize(45);
  // The largest length allowed still counts as incomplete: 1048576 + 36 = 1048612 bytes. One more
  // would be malformed.
  auto large = header(MAX_DATA_LEN);
  const Case cases[] = {
      {header(10), "Incomplete: need 46 bytes total, have 36"},
      {partial, "Incomplete: need 46 bytes total, have 45"},
      {large, "Incomplete: need 1048612 bytes total, have 36"},
      {std::vector<uint8_t>(20, 0), "Incomplete: need 36 bytes total, have 20"},
  };
  for (const auto& c : cases) {
    auto cut = parse_frame(c.buffer);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, FrameErrorKind::INCOMPLETE);
    EXPECT_EQ(frame_error_text(cut.error()), c.message);
    // frame_size must classify the buffer as parse_frame does, since a reader may ask either.
    EXPECT_EQ(frame_size(c.buffer).error().kind, FrameErrorKind::INCOMPLETE);
  }
}

// No engine sends such a frame: the framing of the stream is lost there.
TEST(ParseFrame, NegativeOrOverlongDataLengthIsAnErrorThatIsNotIncomplete) {
  // Both sides of the allowed range. With -36 the header and data would add up to 0 bytes, a frame
  // that uses nothing of the buffer; INT32_MAX plus the header does not fit in 32 bits.
  for (int32_t len : {-1, -36, INT32_MIN, MAX_DATA_LEN + 1, INT32_MAX}) {
    auto buffer = header(len);
    // The header is then whole and has bytes after it, so a shortage of input cannot be the reason
    // for the error.
    buffer.resize(200, 0);
    auto cut = parse_frame(buffer);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, FrameErrorKind::MALFORMED);
    EXPECT_NE(frame_error_text(cut.error()).find(std::to_string(len)), std::string::npos)
        << frame_error_text(cut.error());
  }
}

TEST(MonitorRequest, IsAnEmptyMonitorFrameForTheChannel) {
  // An int, so that a failure prints the channel as a number and not as a character. 255 shows
  // that the value stays in the first byte and is not sign-extended into the other three.
  for (int channel : {0, 1, 255}) {
    std::array<uint8_t, HEADER_LEN> expected{};
    expected[0] = static_cast<uint8_t>(channel);
    expected[4] = 0x6D;
    EXPECT_EQ(monitor_request(static_cast<uint8_t>(channel)), expected) << channel;
  }
}

TEST(RawRequest, IsAnEmptyRawFramesFrameOnPortZero) {
  std::array<uint8_t, HEADER_LEN> expected{};
  expected[4] = 'k';
  EXPECT_EQ(raw_request(), expected);
}

TEST(CallsignText, DecodesTheBytesBeforeTheFirstNul) {
  struct Case {
    std::string field;  // exactly 10 bytes
    std::string text;
  };
  // Literals are split after some hex escapes because an escape takes in every hex digit that
  // follows: "\xFFB" would be one escape, not two characters.
  const Case cases[] = {
      {std::string("N0CALL9\0\0\0", 10), "N0CALL9"},
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},  // no NUL: all ten bytes
      {std::string("\0BCDEFGHIJ", 10), ""},
      {std::string("AB\0CD\0\0\0\0\0", 10), "AB"},
      {std::string("AB  \0\0\0\0\0\0", 10), "AB  "},  // trailing spaces stay
      {std::string("n0call\0\0\0\0", 10), "n0call"},
      {std::string("A\xFF"
                   "B\0\0\0\0\0\0\0",
                   10),
       "A\uFFFDB"},
      {std::string("\xC3\xA9t\xC3\xA9\0\0\0\0\0", 10), "\u00E9t\u00E9"},
      {std::string("\xF0\x9F\x98\x80X\0\0\0\0\0", 10), "\U0001F600X"},
      // Each maximal invalid subsequence becomes one replacement character.
      {std::string("\xE2\x82"
                   "A\0\0\0\0\0\0\0",
                   10),
       "\uFFFDA"},
      {std::string("\xF0\x9F\x98"
                   "A\0\0\0\0\0\0",
                   10),
       "\uFFFDA"},
      {std::string("\xC0\xAF\0\0\0\0\0\0\0\0", 10), "\uFFFD\uFFFD"},          // overlong
      {std::string("\xED\xA0\x80\0\0\0\0\0\0\0", 10), "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {std::string("\xF4\x90\x80\x80\0\0\0\0\0\0", 10), "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {std::string("\x80\x80\0\0\0\0\0\0\0\0", 10), "\uFFFD\uFFFD"},
      {"ABCDEFGH\xE2\x82", "ABCDEFGH\uFFFD"},                   // cut short by the field's end
      {std::string("AB\xE2\0\x82\0\0\0\0\0", 10), "AB\uFFFD"},  // cut short by the NUL
  };
  for (const auto& c : cases) {
    // Stops the test before the copy below could write past the ten-byte array.
    ASSERT_EQ(c.field.size(), 10u);
    std::array<uint8_t, 10> field;
    std::copy(c.field.begin(), c.field.end(), field.begin());
    EXPECT_EQ(callsign_text(field), c.text) << c.field;
  }
}

TEST(PrintableText, KeepsPrintableAsciiTabLfCrOnly) {
  std::vector<uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  // TAB, LF and CR come first because their values 9, 10 and 13 lie below 0x20 and the input runs
  // in byte order.
  std::string expected = "\t\n\r";
  for (char c = 0x20; c < 0x7F; ++c) expected.push_back(c);
  EXPECT_EQ(printable_text(all), expected);
}

TEST(PrintableText, EveryByteAtEveryPlaceOfAWordAmongLineEnds) {
  // The text is tested eight bytes at a time; each byte value goes into each
  // place of a word whose other bytes are printable or line ends.
  const std::string base = "1:Fm N0\r\nCALL\tX>Y";
  for (int b = 0; b < 256; ++b) {
    bool kept = (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r';
    for (std::size_t at = 0; at < 16; ++at) {
      std::vector<uint8_t> bytes(base.begin(), base.end());
      bytes[at] = static_cast<uint8_t>(b);
      std::string expected = base;
      expected[at] = static_cast<char>(b);
      // Only the dropped byte goes; its neighbours must close up in their order.
      if (!kept) expected.erase(at, 1);
      EXPECT_EQ(printable_text(bytes), expected) << b << " at " << at;
    }
  }
}

// Valid UTF-8 is kept as it is; the controls (C0, DEL, C1) and every byte of
// invalid UTF-8 are dropped, as printable_text drops them.
TEST(PrintableUtf8Text, KeepsValidUtf8AndDropsControlsAndInvalidBytes) {
  // Dropping ESC leaves the "[2J" after it as ordinary text. U+0085 and U+009F lose both their
  // bytes, while U+00A0, just past that range, stays. In "lead \xC3\xC3\xA9" only the first C3
  // goes, so reading must resume at the very next byte to find the valid pair.
  const std::pair<std::string, std::string> cases[] = {
      {">Gr\xC3\xBC\xC3\x9F"
       "e aus M\xC3\xBCnchen \xE6\x9D\xB1\xE4\xBA\xAC",
       ">Gr\xC3\xBC\xC3\x9F"
       "e aus M\xC3\xBCnchen \xE6\x9D\xB1\xE4\xBA\xAC"},
      {"\xF0\x9F\x93\xA1 tab\tcr\rlf\n", "\xF0\x9F\x93\xA1 tab\tcr\rlf\n"},
      // Bidirectional and invisible characters are text; the console deals
      // with them.
      {"a\xE2\x80\xAE"
       "b\xEF\xBB\xBF",
       "a\xE2\x80\xAE"
       "b\xEF\xBB\xBF"},
      {std::string("a\0b\x1b[2J\x7f"
                   "c",
                   9),
       "ab[2Jc"},
      {"C1\xC2\x85\xC2\x9F|\xC2\xA0", "C1|\xC2\xA0"},
      {"\xFF\xFE\x80x\xC0\xAFy\xED\xA0\x80z", "xyz"},
      {"cut \xE6\x9D", "cut "},
      {"broken \xE6\x9D!", "broken !"},
      {"lead \xC3\xC3\xA9", "lead \xC3\xA9"},
  };
  for (const auto& [data, expected] : cases) {
    // Text already there must survive, since the function appends.
    std::string text = "kept|";
    append_printable_utf8_text({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, text);
    EXPECT_EQ(text, "kept|" + expected) << testing::PrintToString(data);
  }
}

}  // namespace
