#include "outputs/spot_sink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/capture.h"
#include "fixtures/direwolf.h"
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

// The spot URL comes from the option, the named file, the credential or the
// built-in default, in that order; a named file that cannot serve is an
// error that never shows the URL.
TEST(SpotTarget, OptionFileCredentialOrDefault) {
  HarnessTempDir dir;
  const std::string file = dir.path + "/url";
  std::ofstream(file) << "https://alice:PW@h.example/x?token=Q#F\nsecond line\n";
  std::ofstream(dir.path + "/heardmap-alt") << "https://cred.example/y?token=R\r\n";
  std::ofstream(dir.path + "/empty") << "\n";
  Cli cli;
  cli.heardmap = true;
  const auto with = [&](std::optional<std::string> alt, std::optional<std::string> alt_file) {
    cli.heardmap_alt = std::move(alt);
    cli.heardmap_alt_file = std::move(alt_file);
    return cli;
  };
  const std::string dir_path = dir.path;
  EXPECT_EQ(spot_target(with("https://o.example/", std::nullopt), dir_path.c_str()),
            "https://o.example/");
  EXPECT_EQ(spot_target(with(std::nullopt, file), dir_path.c_str()),
            "https://alice:PW@h.example/x?token=Q#F");
  EXPECT_EQ(spot_target(with(std::nullopt, std::nullopt), dir_path.c_str()),
            "https://cred.example/y?token=R");
  EXPECT_EQ(spot_target(with(std::nullopt, std::nullopt), (dir_path + "/none").c_str()),
            FRAMESCOUT_SPOT_URL);
  EXPECT_EQ(spot_target(with(std::nullopt, std::nullopt), nullptr), FRAMESCOUT_SPOT_URL);

  const struct {
    std::optional<std::string> alt;
    std::string alt_file;
    std::string error;
  } refused[] = {
      {"https://o.example/", file, "--heardmap-alt and --heardmap-alt-file exclude each other"},
      {std::nullopt, dir.path + "/missing",
       "cannot read the spot URL file " + dir.path +
           "/missing: No such file or directory (os error 2)"},
      {std::nullopt, dir.path + "/empty",
       "cannot read the spot URL file " + dir.path + "/empty: its first line is empty"},
  };
  for (const auto& c : refused) {
    const auto target = spot_target(with(c.alt, c.alt_file), dir_path.c_str());
    ASSERT_FALSE(target) << c.alt_file;
    EXPECT_EQ(target.error(), c.error);
  }
}

}  // namespace
