// The real program fed by a fake engine: what the operator reads for frames
// in the shape the engine really sends.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/http_server.h"
#include "fixtures/process.h"

namespace {

using namespace std::chrono_literals;

// The frame report lines of `out`: everything after the engine greeting, with
// the local time that starts each report line replaced by "T".
std::string reports_of(const std::string& out) {
  const std::string greeting = "Waiting for frames...\n";
  size_t start = out.find(greeting);
  if (start == std::string::npos) return "(no greeting) " + out;
  static const std::regex time_at_line_start("(^|\n)[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
  return std::regex_replace(out.substr(start + greeting.size()), time_at_line_start, "$1T ");
}

// Runs the program against an engine that sends `frames` after the monitor
// request and returns its standard output once `last_line` was printed.
std::string run_against(const std::vector<std::vector<uint8_t>>& frames,
                        const std::string& last_line, std::vector<std::string> extra_args = {}) {
  EngineScript script{wait_request()};
  for (const auto& frame : frames) script.push_back(send_chunk(frame));
  script.push_back(hold());
  FakeEngine engine({script});
  std::vector<std::string> args{framescout_binary(), "-i", "127.0.0.1", "-p", engine.port_text()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  Process process = start_process(args);
  bool seen = wait_stdout(process, last_line + "\n", 10s);
  // Give a wrongly printed extra line the chance to show up.
  if (seen) pump_process(process, 200ms, [](const Process&) { return false; });
  stop_process(process);
  EXPECT_TRUE(seen) << "stdout:\n" << process.out << "\nstderr:\n" << process.err;
  return process.out;
}

TEST(MonitorEndToEnd, PrintsTheReportOfEachHandledFrame) {
  MonitorFields beacon;  // N0CALL-9 to APRS via WIDE1-1,WIDE2-1, position beacon
  MonitorFields nodes = beacon;
  nodes.call_from = "N0CALL-3";
  nodes.call_to = "NODES";
  nodes.info = "dropped";
  MonitorFields other_channel = beacon;
  other_channel.port = 1;
  other_channel.info = "other channel";
  MonitorFields connected;
  connected.call_from = "N0CALL";
  connected.call_to = "N0CALL-2";
  connected.via = "";
  connected.frame = "I R2 S5 pid=F0 Len=12";
  connected.info = "line one\rline two";
  MonitorFields relayed = beacon;
  relayed.info = "}N0CALL-5>APRS,TCPIP,N0CALL-9*:!4903.50N/07201.75W-relayed";

  std::string out =
      run_against({monitor_frame(nodes), monitor_frame(other_channel), monitor_frame(beacon),
                   monitor_frame(connected), monitor_frame(relayed)},
                  "Dropping location, looks like 3rd party");
  EXPECT_EQ(reports_of(out),
            "T N0CALL-9>APRS,WIDE1-1,WIDE2-1 <UI>\n"
            "!4903.50N/07201.75W-Test beacon\n"
            "T N0CALL>N0CALL-2 <I R2 S5>\n"
            "line one\n"
            "line two\n"
            "T N0CALL-9>APRS,WIDE1-1,WIDE2-1 <UI>\n"
            "}N0CALL-5>APRS,TCPIP,N0CALL-9*:!4903.50N/07201.75W-relayed\n"
            "Dropping location, looks like 3rd party\n");
}

TEST(MonitorEndToEnd, ControlCharactersInCallSignsPrintAsReplacementCharacters) {
  MonitorFields fields;
  fields.call_from = "N0\x1b[2JX-9";
  fields.call_to = "AP\x07RS";
  fields.info = "after escape";
  std::string out = run_against({monitor_frame(fields)}, "after escape");
  EXPECT_EQ(reports_of(out),
            "T N0\xEF\xBF\xBD[2JX-9>AP\xEF\xBF\xBDRS,WIDE1-1,WIDE2-1 <UI>\n"
            "after escape\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(MonitorEndToEnd, UiOnlyReportsUiFramesAlone) {
  MonitorFields connected;
  connected.call_from = "N0CALL";
  connected.call_to = "N0CALL-2";
  connected.frame = "I R2 S5 pid=F0 Len=12";
  connected.info = "not shown";
  MonitorFields beacon;
  beacon.info = "shown";
  std::string out =
      run_against({monitor_frame(connected), monitor_frame(beacon)}, "shown", {"--ui-only"});
  EXPECT_EQ(reports_of(out), "T N0CALL-9>APRS,WIDE1-1,WIDE2-1 <UI>\nshown\n");
}

}  // namespace

namespace {

// Lines are collected per read, but never held across a wait: a listing is on
// the pipe while the engine pauses, and before a slow spot server answers.
TEST(MonitorEndToEnd, ListingReachesThePipeBeforeAnyWait) {
  const std::vector<uint8_t> beacon = monitor_frame(MonitorFields{});
  FakeEngine engine(
      {{wait_request(), send_chunk(beacon), pause_ms(2000), send_chunk(beacon), hold()}});
  TestHttpServer slow_spots({.delay = 2000ms});
  for (bool spots : {false, true}) {
    SCOPED_TRACE(spots ? "slow spot server" : "engine pause");
    std::vector<std::string> args{framescout_binary(), "-i", "127.0.0.1", "-p", engine.port_text()};
    if (spots) args.insert(args.end(), {"--heardmap", "--heardmap-alt", slow_spots.url()});
    Process process = start_process(args);
    ASSERT_TRUE(engine.wait_received(spots ? 1 : 0, 36, 10s));
    const auto sent = std::chrono::steady_clock::now();
    const bool listed = wait_stdout(process, "N0CALL-9>APRS,WIDE1-1,WIDE2-1 <UI>\n", 1500ms);
    const auto waited = std::chrono::steady_clock::now() - sent;
    stop_process(process);
    ASSERT_TRUE(listed) << process.out << process.err;
    EXPECT_LT(waited, 1000ms);
    if (spots) {
      EXPECT_EQ(count_of(process.out, "res = "), 0u) << "the spot answered first";
    }
  }
}

}  // namespace
