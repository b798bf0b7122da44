#include "common/terminal_safe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every control byte, DEL, C2 80..C2 9F and each bidirectional control and
// invisible format character becomes U+FFFD wherever it stands in a text
// (inside or after the blocks that are scanned together); everything else,
// their neighbours in the code space, other UTF-8 and cut or invalid
// sequences included, is kept.
TEST(TerminalSafe, ReplacesControlAndFormatCharactersAtEveryPosition) {
  const std::string FFFD = "\xEF\xBF\xBD";
  const struct {
    std::string bad;
    std::string shown;
  } cases[] = {
      {std::string(1, '\0'), FFFD},
      {"\x01", FFFD},
      {"\t", FFFD},
      {"\n", FFFD},
      {"\x1B", FFFD},
      {"\x1F", FFFD},
      {"\x7F", FFFD},
      {"\xC2\x80", FFFD},
      {"\xC2\x9F", FFFD},
      {"\xD8\x9C", FFFD},      // U+061C arabic letter mark
      {"\xE2\x80\x8B", FFFD},  // U+200B zero width space
      {"\xE2\x80\x8C", FFFD},  // U+200C
      {"\xE2\x80\x8D", FFFD},  // U+200D
      {"\xE2\x80\x8E", FFFD},  // U+200E left-to-right mark
      {"\xE2\x80\x8F", FFFD},  // U+200F
      {"\xE2\x80\xAA", FFFD},  // U+202A
      {"\xE2\x80\xAB", FFFD},  // U+202B
      {"\xE2\x80\xAC", FFFD},  // U+202C
      {"\xE2\x80\xAD", FFFD},  // U+202D
      {"\xE2\x80\xAE", FFFD},  // U+202E right-to-left override
      {"\xE2\x81\xA0", FFFD},  // U+2060 word joiner
      {"\xE2\x81\xA6", FFFD},  // U+2066
      {"\xE2\x81\xA7", FFFD},  // U+2067
      {"\xE2\x81\xA8", FFFD},  // U+2068
      {"\xE2\x81\xA9", FFFD},  // U+2069
      {"\xEF\xBB\xBF", FFFD},  // U+FEFF
      {"\xE2\x80\xAE\xE2\x80\x8B", FFFD + FFFD},
      {"\xC2\xA0", "\xC2\xA0"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xD8\x9B", "\xD8\x9B"},          // U+061B
      {"\xE2\x80\x8A", "\xE2\x80\x8A"},  // U+200A
      {"\xE2\x80\x90", "\xE2\x80\x90"},  // U+2010
      {"\xE2\x80\x94", "\xE2\x80\x94"},  // U+2014
      {"\xE2\x80\xA9", "\xE2\x80\xA9"},  // U+2029
      {"\xE2\x80\xAF", "\xE2\x80\xAF"},  // U+202F
      {"\xE2\x81\x9F", "\xE2\x81\x9F"},  // U+205F
      {"\xE2\x81\xA1", "\xE2\x81\xA1"},  // U+2061
      {"\xE2\x81\xAA", "\xE2\x81\xAA"},  // U+206A
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // U+20AC
      {"\xEF\xBB\xBE", "\xEF\xBB\xBE"},  // U+FEFE
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // U+FFFD
      {"\xE2\x80", "\xE2\x80"},
      {"\xEF\xBB", "\xEF\xBB"},
      {"\xD8", "\xD8"},
      {"\xE2", "\xE2"},
      {" ", " "},
      {"~", "~"},
      {"\x80", "\x80"},
      {"\xFF", "\xFF"},
  };
  const std::string clean = "N0CALL-9>APRS,WIDE1-1";
  EXPECT_EQ(terminal_safe(clean), clean);
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= clean.size(); ++at) {
      std::string text = clean.substr(0, at) + c.bad + clean.substr(at);
      std::string expected = clean.substr(0, at) + c.shown + clean.substr(at);
      std::string appended = "kept";
      append_terminal_safe(appended, text);
      EXPECT_EQ(appended, "kept" + expected) << at << " " << testing::PrintToString(c.bad);
    }
  }
}

}  // namespace
