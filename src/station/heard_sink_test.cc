#include "station/heard_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/capture.h"
#include "fixtures/test_run.h"
#include "station/heard_file.h"

namespace {

// The heard part of one run with its file in a temporary directory, on a
// loop whose clock the test moves.
struct HeardRun {
  std::string dir;
  Cli cli;
  CapturedConsole captured;
  ManualClock clock;
  TestRun run{.cli = cli, .console = captured.console};
  Sink sink;

  HeardRun() {
    char name[] = "/tmp/heard_sink_test.XXXXXX";
    dir = ::mkdtemp(name);
    cli.heard = dir + "/heard.json";
    loop_use_clock(run.loop, &clock);
    SinkSetup made = heard_sink(run.context());
    if (made && *made) sink = std::move(**made);
  }
  ~HeardRun() { std::filesystem::remove_all(dir); }
  void hear(std::string_view call) {
    const MonitorFrame frame{.call_from = call, .path = "APRS"};
    const PositionTexts position;
    const AgwpeFrame record{.data_kind = 'U'};
    sink.on_frame(SinkFrame{.frame = frame, .position = position, .record = record});
  }
  void at(int64_t ms) {
    clock.now_ms = ms;
    loop_turn(run.loop, 0);
  }
  std::size_t stations() const {
    auto read = read_heard_file(*cli.heard);
    return read ? read->size() : 0;
  }
};

// The list is written every 60 s of the loop's clock when it changed, not
// before, and not when nothing changed; the stop writes what is left.
TEST(HeardSink, WritesEveryMinuteWhenTheListChanged) {
  HeardRun h;
  h.hear("N1CALL");
  h.at(59999);
  EXPECT_FALSE(std::filesystem::exists(*h.cli.heard));
  h.at(60000);
  EXPECT_EQ(h.stations(), 1u);
  const auto written = std::filesystem::last_write_time(*h.cli.heard);
  ::usleep(20000);
  h.at(120000);
  EXPECT_EQ(std::filesystem::last_write_time(*h.cli.heard), written);
  h.hear("N2CALL");
  h.at(179999);
  EXPECT_EQ(h.stations(), 1u);
  h.at(180000);
  EXPECT_EQ(h.stations(), 2u);
  h.hear("N3CALL");
  h.sink.on_stop();
  EXPECT_EQ(h.stations(), 3u);
  EXPECT_EQ(h.captured.err(), "");
}

}  // namespace
