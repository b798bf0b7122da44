#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

std::string nlohmann_dump(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Each text is written as nlohmann::json writes it, escapes and replacements
// of ill-formed UTF-8 included; the expected bytes are spelled out too, so
// that a change in the library shows here and not only as a difference.
TEST(AppendJsonString, WritesWhatNlohmannDumpWrites) {
  const std::string FFFD = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", R"("")"},
      {"plain ASCII, long enough for more than one block",
       R"("plain ASCII, long enough for more than one block")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {std::string("\b\t\n\f\r\x00\x01\x1F\x7F", 9), R"("\b\t\n\f\r\u0000\u0001\u001f)"
                                                     "\x7F\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
      {"a\x80z", "\"a" + FFFD + "z\""},                    // lone continuation byte
      {"\xC0\xAF", "\"" + FFFD + FFFD + "\""},             // overlong lead, its continuation
      {"\xE0\x80\x80", "\"" + FFFD + FFFD + FFFD + "\""},  // overlong three-byte form
      {"\xED\xA0\x80", "\"" + FFFD + FFFD + FFFD + "\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"" + FFFD + FFFD + FFFD + FFFD + "\""},  // over U+10FFFF
      {"\xE2\x82z", "\"" + FFFD + "z\""},          // cut short, next byte read again
      {"\xF0\x9F\x98\"", "\"" + FFFD + "\\\"\""},  // cut short by an escaped byte
      {"end\xF0\x9F\x98", "\"end" + FFFD + "\""},  // cut short by the end
      {"\xFF\xFE\xF5", "\"" + FFFD + FFFD + FFFD + "\""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "x" + c.expected) << testing::PrintToString(c.text);
    EXPECT_EQ(out.substr(1), nlohmann_dump(c.text)) << testing::PrintToString(c.text);
  }
}

TEST(AppendJsonInteger, WritesTheDecimalDigits) {
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{4294967295},
                    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    std::string out;
    append_json_integer(out, v);
    EXPECT_EQ(out, nlohmann::json(v).dump());
  }
}

TEST(JsonCoordinate, NumbersAsNlohmannWritesThemNullWhenAbsentOrNotFinite) {
  EXPECT_EQ(json_coordinate(45.0), "45.0");
  EXPECT_EQ(json_coordinate(-93.5), "-93.5");
  EXPECT_EQ(json_coordinate(0.1), "0.1");
  EXPECT_EQ(json_coordinate(1e-7), "1e-07");
  EXPECT_EQ(json_coordinate(std::nullopt), "null");
  EXPECT_EQ(json_coordinate(std::nan("")), "null");
  EXPECT_EQ(json_coordinate(-std::numeric_limits<double>::infinity()), "null");
}

}  // namespace
