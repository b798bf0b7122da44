#include "outputs/spot_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/capture.h"
#include "fixtures/http_server.h"
#include "fixtures/spot_frames.h"
#include "fixtures/test_run.h"

namespace {

/// Hands the frame to the spot sink of a run of its own and serves the run's
/// loop until nothing is left to send (at most 40 s); returns the lines
/// printed.
std::vector<std::string> spot_lines(const Cli& cli, const MonitorFrame& frame) {
  CapturedConsole captured;
  {
    TestRun run{.cli = cli, .console = captured.console};
    SinkSetup sink = spot_sink(run.context());
    if (sink && *sink) {
      const PositionTexts position;
      const AgwpeFrame record;
      (*sink)->on_frame(SinkFrame{.frame = frame, .position = position, .record = record});
      const int64_t deadline = loop_now_ms() + 40000;
      while (loop_now_ms() < deadline && loop_turn(run.loop, 1000)) {
      }
    }
  }
  return split_lines(captured.out());
}

TEST(SpotSink, OnlyUnfilteredUiFramesWithHeardmapArePosted) {
  TestHttpServer server;
  Cli cli = spot_cli(server.url());

  for (const char* type : {"I R1 S2", "RR R3", "SABM", "UA", "DM", "DISC", "", "ui", "UI "}) {
    MonitorFrame frame = ui_frame();
    frame.frame_type = type;
    EXPECT_TRUE(spot_lines(cli, frame).empty()) << '"' << type << '"';
  }
  Cli off = cli;
  off.heardmap = false;
  off.filter = {"N0CALL-9"};
  EXPECT_TRUE(spot_lines(off, ui_frame()).empty());
  EXPECT_TRUE(server.requests().empty());

  Cli filtered = cli;
  filtered.filter = {"N0CALL-7", "N0CALL-9"};
  EXPECT_EQ(spot_lines(filtered, ui_frame()),
            std::vector<std::string>{R"(Filter ["N0CALL-7", "N0CALL-9"] applied, not spotted)"});
  EXPECT_TRUE(server.requests().empty());

  // Whole call sign, exact bytes: none of these entries matches N0CALL-7.
  Cli near_misses = cli;
  near_misses.filter = {"N0CALL", "n0call-7", " N0CALL-7", "N0CALL-7 "};
  EXPECT_EQ(spot_lines(near_misses, ui_frame(N0CALL_7)).size(), 2u);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
