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

}  // namespace
