#include "frame/json_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

MonitorFrame sample_frame() {
  MonitorFrame frame;
  frame.call_from = "N0CALL-9";
  frame.call_to = "APRS";
  frame.path = "APRS,WIDE1-1";
  // CR, LF, quote, backslash, a control byte, slash and a non-ASCII letter.
  frame.text = "a\r\nb\"c\\d\x01/\xC3\xA9\t";
  frame.frame_type = "UI";
  return frame;
}

Cli full_cli() {
  Cli cli;
  cli.my_call = "N0CALL";
  cli.my_lat = 45.0;
  cli.my_lon = -93.5;
  cli.freqs = {4294967295u};
  return cli;
}

const PositionTexts POSITION{"49.05833333333333", "-72.02916666666667"};
constexpr const char* ESCAPED_TEXT = R"("a\r\nb\"c\\d\u0001/)"
                                     "\xC3\xA9"
                                     R"(\t")";

TEST(StatusEventJson, ExactBytes) {
  EXPECT_EQ(status_event_json(1700000000),
            R"({"text":"UDP client connected","timestamp":1700000000,"type":"status"})");
}

TEST(DataEventJson, ExactBytesWithAllOptions) {
  EXPECT_EQ(data_event_json(full_cli(), sample_frame(), POSITION, 1700000001),
            std::string(R"({"dx_latitude":"49.05833333333333","dx_longitude":"-72.02916666666667",)"
                        R"("final_destination":"APRS,WIDE1-1","freq":4294967295,)"
                        R"("source":"N0CALL-9","spotter":"N0CALL","spotter_latitude":45.0,)"
                        R"("spotter_longitude":-93.5,"summary":"UI","text":)") +
                ESCAPED_TEXT + R"(,"timestamp":1700000001,"type":"data"})");
}

// One writer kept from event to event writes each exactly as a fresh one
// would: nothing of an earlier, longer or invalid text is left over.
TEST(DataEventJson, AReusedWriterWritesEachEventAfresh) {
  MonitorFrame frames[3] = {sample_frame(), sample_frame(), MonitorFrame{}};
  frames[1].text = "short";
  frames[1].frame_type = "I R1 S2";
  frames[2].call_from = "\xFF\xFE";
  const PositionTexts positions[3] = {POSITION, {}, {"1", "2"}};
  for (const Cli& cli : {full_cli(), Cli{}}) {
    DataEventWriter writer;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(data_event_json(cli, frames[i], positions[i], 7 + i, writer),
                  data_event_json(cli, frames[i], positions[i], 7 + i))
            << i;
      }
    }
  }
}

TEST(DataEventJson, SeveralChannelsGiveEachEventItsChannelAndFrequency) {
  MonitorFrame frame = sample_frame();
  frame.channel = 3;
  Cli cli = full_cli();
  cli.channels = {0, 3};
  const PositionTexts none;
  for (const auto& freqs : {std::vector<uint32_t>{7}, std::vector<uint32_t>{5, 7}}) {
    cli.freqs = freqs;
    const std::string event = data_event_json(cli, frame, none, 1);
    EXPECT_TRUE(event.starts_with(R"({"channel":3,"dx_latitude":"",)")) << event;
    EXPECT_NE(event.find(R"("freq":7,)"), std::string::npos) << event;
    EXPECT_NE(spot_report_json(cli, frame, none, 1).find(R"("freq":7,)"), std::string::npos);
  }
  // One channel: no channel key, as before.
  cli.channels = {3};
  EXPECT_EQ(data_event_json(cli, frame, none, 1).find("channel"), std::string::npos);
}

TEST(DataEventJson, AbsentAndNonFiniteOptionsAreNullAndEmptyTextsStayStrings) {
  MonitorFrame frame;
  frame.call_from = "N0CALL";
  frame.path = "CQ";
  const std::string expected_tail =
      R"("final_destination":"CQ","freq":14105000,"source":"N0CALL","spotter":null,)"
      R"("spotter_latitude":null,"spotter_longitude":null,"summary":"","text":"",)"
      R"("timestamp":5,"type":"data"})";
  Cli absent;
  EXPECT_EQ(data_event_json(absent, frame, {}, 5),
            R"({"dx_latitude":"","dx_longitude":"",)" + expected_tail);

  const double not_finite[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (double v : not_finite) {
    Cli cli;
    cli.my_lat = v;
    cli.my_lon = v;
    EXPECT_EQ(data_event_json(cli, frame, {}, 5),
              R"({"dx_latitude":"","dx_longitude":"",)" + expected_tail)
        << v;
  }
}

TEST(SpotReportJson, ExactBytes) {
  EXPECT_EQ(spot_report_json(full_cli(), sample_frame(), POSITION, 1700000002),
            std::string(R"({"comment":)") + ESCAPED_TEXT +
                R"(,"de_call":"N0CALL","de_latitude":45.0,"de_longitude":-93.5,)"
                R"("dx_call":"N0CALL","dx_latitude":"49.05833333333333",)"
                R"("dx_longitude":"-72.02916666666667","dx_ssid":"9","freq":4294967295,)"
                R"("mode":"PKT","mode_source":"SPOT","mode_type":"DATA","time":1700000002})");

  MonitorFrame bare;
  bare.call_from = "N0CALL";
  Cli cli;
  cli.my_lat = std::nan("");
  EXPECT_EQ(spot_report_json(cli, bare, {}, 7),
            R"({"comment":"","de_call":null,"de_latitude":null,"de_longitude":null,)"
            R"("dx_call":"N0CALL","dx_latitude":"","dx_longitude":"","dx_ssid":null,)"
            R"("freq":14105000,"mode":"PKT","mode_source":"SPOT","mode_type":"DATA","time":7})");
}

TEST(JsonEvents, InvalidUtf8IsReplacedNotThrown) {
  Cli cli;
  cli.my_call =
      "N0\xFF"
      "CALL";
  std::string json;
  EXPECT_NO_THROW(json = data_event_json(cli, sample_frame(), {}, 1));
  EXPECT_NE(json.find(R"("spotter":"N0)"
                      "\xEF\xBF\xBD"
                      R"(CALL")"),
            std::string::npos)
      << json;
  EXPECT_NO_THROW(spot_report_json(cli, sample_frame(), {}, 1));
}

TEST(UnixSecondsNow, MatchesSystemClock) {
  using namespace std::chrono;
  auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(unix_seconds_now() - now), 1);
}

}  // namespace
