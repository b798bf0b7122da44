#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row: the bytes from a sequence's lead byte on, how many of them the
// sequence takes and whether they make a whole character.
TEST(Utf8Sequence, TakesTheLeadAndTheContinuationsThatFitIt) {
  struct Case {
    std::string bytes;
    std::size_t length;
    bool whole;
  };
  const Case cases[] = {
      {"\xC3\xA9x", 2, true},         // U+00E9
      {"\xC2\x80", 2, true},          // U+0080, a C1 control, is valid UTF-8
      {"\xE6\x9D\xB1", 3, true},      // U+6771
      {"\xEF\xBF\xBD", 3, true},      // U+FFFD
      {"\xF0\x9F\x93\xA1", 4, true},  // U+1F4E1
      {"\xF4\x8F\xBF\xBF", 4, true},  // U+10FFFF
      {"\x80", 1, false},             // stray continuation byte
      {"\xBF\x80", 1, false},
      {"\xC0\xAF", 1, false},  // overlong forms
      {"\xC1\xBF", 1, false},
      {"\xE0\x80\xAF", 1, false},
      {"\xF0\x80\x80\xAF", 1, false},
      {"\xED\xA0\x80", 1, false},      // surrogate U+D800
      {"\xED\x9F\xBF", 3, true},       // U+D7FF, just below
      {"\xF4\x90\x80\x80", 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 1, false},
      {"\xFF", 1, false},
      {"\xE6\x9D", 2, false},   // cut short by the end
      {"\xE6\x9Dx", 2, false},  // broken by an ASCII byte
      {"\xF0\x9F\x93", 3, false},
      {"\xC3\xC3\xA9", 1, false},  // a lead byte is no continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Sequence s =
        utf8_sequence(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.whole, c.whole);
  }
}

// Whole sequences read back as the code point they encode, and writing that
// code point gives the same bytes again, at each length's first and last.
TEST(Utf8CodePoint, ReadsAndWritesEachLength) {
  struct Case {
    std::string bytes;
    char32_t cp;
  };
  const Case cases[] = {
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xED\x9F\xBF", 0xD7FF},
      {"\xEE\x80\x80", 0xE000},
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    if (c.bytes.size() > 1) {
      EXPECT_TRUE(utf8_sequence(p, c.bytes.size()).whole);
    }
    EXPECT_EQ(utf8_code_point(p, c.bytes.size()), c.cp);
    std::string written;
    append_utf8(written, c.cp);
    EXPECT_EQ(written, c.bytes);
  }
}

// A text is valid only when every sequence in it is whole, wherever the
// broken one stands.
TEST(IsValidUtf8, RefusesAnyBrokenSequence) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("N0CALL-9 \x01\x7F"));
  EXPECT_TRUE(is_valid_utf8("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x93\xA1"));
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",  // overlong
                          "\xED\xA0\x80", "\xED\xBF\xBF",                  // surrogates
                          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",          // above U+10FFFF
                          "\x80", "\xFE", "\xFF"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_FALSE(is_valid_utf8(std::string("ok ") + bad + " ok"));
  }
  EXPECT_FALSE(is_valid_utf8("ok \xE2\x82"));  // cut short at the end
  EXPECT_FALSE(is_valid_utf8("ok \xF0\x9F\x93"));
}

}  // namespace
