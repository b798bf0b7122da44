/*
 * Pins the exact topic and JSON texts sent to the broker. The topic tests feed raw bytes, invalid
 * UTF-8 included, through the escaping and the field cut, and the last test compares whole JSON
 * strings.
 */
#include "outputs/mqtt_topic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "frame/json_events.h"

namespace {

TEST(TopicLevel, EscapesWhatCouldMakeALevelOrAWildcard) {
  // The NUL case needs its explicit length, since a plain literal would end at the NUL. "%41" must
  // become "%2541", or it would read as an escaped "A".
  const std::pair<std::string, std::string> cases[] = {
      {"N0CALL-9", "N0CALL-9"}, {"a/b", "a%2Fb"},       {"+#%", "%2B%23%25"},
      {"%41", "%2541"},         {"sp ace", "sp%20ace"}, {std::string("nul\0x", 5), "nul%00x"},
      {"\x7F~!", "%7F~!"},      {"\xC3\xA9", "%C3%A9"}, {"\xC3(", "%C3("},
      {"\xFF", "%FF"},          {"$SYS", "$SYS"},       {"", ""},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(topic_level(text), level) << text;
}

TEST(TopicLevel, DifferentCallFieldsNeverShareALevel) {
  const auto field = [](std::string_view call) {
    // Zero-filled, so a shorter call ends at a NUL; "ABCDEFGHIJ" fills all ten bytes and has none.
    std::array<uint8_t, 10> f{};
    std::copy(call.begin(), call.end(), f.begin());
    return f;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF\xFE", "%FF%FE"},       {"\xFE\xFF", "%FE%FF"},        {"\xC3", "%C3"},
      {"\xC3\xA9", "%C3%A9"},       {"\xEF\xBF\xBD", "%EF%BF%BD"}, {"N0CALL-15", "N0CALL-15"},
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},
  };
  std::set<std::string> levels;
  for (const auto& [call, level] : cases) {
    const std::array<uint8_t, 10> f = field(call);
    EXPECT_EQ(topic_level(call_field_bytes(f)), level) << call;
    levels.insert(topic_level(call_field_bytes(f)));
  }
  // Decoding would turn the lone 0xC3 into U+FFFD, the same bytes as the "\xEF\xBF\xBD" case, and
  // the set would come out smaller.
  EXPECT_EQ(levels.size(), std::size(cases));
}

TEST(TopicLevel, DefaultPrefixIsTheHostNameAsOneLevel) {
  EXPECT_EQ(default_mqtt_prefix("shack"), "framescout/shack");
  EXPECT_EQ(default_mqtt_prefix("odd/host+"), "framescout/odd%2Fhost%2B");
}

// Coordinates are passed as text, so every digit and even "-0" must come through unchanged.
TEST(MqttJson, StatusAndStationBytes) {
  EXPECT_EQ(mqtt_status_json(true, 1766200000),
            R"({"since":1766200000,"state":"online","version":")" FRAMESCOUT_VERSION "\"}");
  EXPECT_EQ(mqtt_status_json(false, 5),
            R"({"since":5,"state":"offline","version":")" FRAMESCOUT_VERSION "\"}");
  EXPECT_EQ(station_position_json({"49.05833333333333", "-72.02916666666667"}, 1766200000),
            R"({"latitude":49.05833333333333,"longitude":-72.02916666666667,"time":1766200000})");
  EXPECT_EQ(station_position_json({"-0", "0"}, 1), R"({"latitude":-0,"longitude":0,"time":1})");
}

}  // namespace
