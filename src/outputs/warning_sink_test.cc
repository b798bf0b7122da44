#include "outputs/warning_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/event_loop.h"
#include "fixtures/capture.h"
#include "fixtures/test_run.h"

namespace {

// The warning part of one run on a loop whose clock the test moves, `step`
// milliseconds a turn.
struct Warnings {
  Cli cli;
  CapturedConsole captured;
  ManualClock clock;
  TestRun run{.cli = cli, .console = captured.console};
  Sink sink;

  explicit Warnings(Cli given) : cli(std::move(given)) {
    loop_use_clock(run.loop, &clock);
    SinkSetup made = warning_sink(run.context());
    if (made && *made) sink = std::move(**made);
  }
  void run_for(int64_t ms, int64_t step = 1) {
    for (int64_t left = ms; left > 0; left -= step) {
      clock.now_ms += std::min(step, left);
      loop_turn(run.loop, 0);
    }
  }
  void hear(int channel, uint8_t kind = 'U') {
    sink.on_record({}, AgwpeFrame{.channel = channel, .data_kind = kind}, "");
  }
};

Cli agwpe_without_quiet() {
  Cli cli;
  cli.quiet_minutes = 0;
  return cli;
}

const std::string OTHER_CHANNELS =
    "Warning: frames heard on channels 1, 3 but none on channel 0 in 60 s: check --channel\n";

// Frames only on other channels are named once the first minute of the
// connection has passed, and not a millisecond before.
TEST(OtherChannelsWarning, NamesTheChannelsAfterAMinute) {
  Warnings w(agwpe_without_quiet());
  w.sink.on_link(true);
  w.hear(3);
  w.hear(1);
  w.run_for(OTHER_CHANNELS_WAIT_MS - 1);
  EXPECT_EQ(w.captured.err(), "");
  w.run_for(1);
  EXPECT_EQ(w.captured.err(), OTHER_CHANNELS);
  w.run_for(5 * OTHER_CHANNELS_WAIT_MS);
  EXPECT_EQ(w.captured.err(), OTHER_CHANNELS);
}

// What keeps it quiet: a frame on the watched channel, however late; the
// connection ending first; nothing heard at all. A frame the engine itself
// sent on another channel was not heard.
TEST(OtherChannelsWarning, QuietWhenTheWatchedChannelIsHeardOrTheLinkEnds) {
  struct Case {
    const char* name;
    void (*during)(Warnings&);
  };
  const Case cases[] = {
      {"watched channel late",
       [](Warnings& w) {
         w.hear(1);
         w.run_for(OTHER_CHANNELS_WAIT_MS - 10);
         w.hear(0);
       }},
      {"link ended",
       [](Warnings& w) {
         w.hear(1);
         w.run_for(1000);
         w.sink.on_link(false);
       }},
      {"nothing heard", [](Warnings&) {}},
      {"own transmission", [](Warnings& w) { w.hear(1, 'T'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings w(agwpe_without_quiet());
    w.sink.on_link(true);
    c.during(w);
    w.run_for(2 * OTHER_CHANNELS_WAIT_MS);
    EXPECT_EQ(w.captured.err(), "");
  }
}

// Each new connection watches its own first minute.
TEST(OtherChannelsWarning, EachConnectionIsWatchedAnew) {
  Warnings w(agwpe_without_quiet());
  w.sink.on_link(true);
  w.hear(1);
  w.hear(3);
  w.run_for(30000);
  w.sink.on_link(false);
  w.sink.on_link(true);
  w.run_for(OTHER_CHANNELS_WAIT_MS - 1);
  EXPECT_EQ(w.captured.err(), "");
  w.hear(0);
  w.sink.on_link(false);
  w.sink.on_link(true);
  w.hear(1);
  w.hear(3);
  w.run_for(OTHER_CHANNELS_WAIT_MS);
  EXPECT_EQ(w.captured.err(), OTHER_CHANNELS);
}

// 0.01 minutes is 600 ms, looked at every 75 ms: a quiet channel is told
// about once within an eighth after the time, and again only after a frame
// and a new quiet period; an own transmission is not a frame heard.
TEST(QuietWarning, ToldOncePerQuietPeriod) {
  Cli cli;
  cli.quiet_minutes = 0.01;
  cli.kiss = true;  // no other-channels watch
  Warnings w(cli);
  const std::string warning =
      "Warning: nothing heard on channel 0 for 0.01 minutes while connected";
  const std::string hint =
      " (an AGWPE port sends nothing unless asked: if --port is one, leave out --kiss)\n";
  w.sink.on_link(true);
  w.run_for(599);
  EXPECT_EQ(w.captured.err(), "");
  w.run_for(75);
  EXPECT_EQ(w.captured.err(), warning + hint);
  w.hear(0, 'T');
  w.run_for(5000);
  EXPECT_EQ(w.captured.err(), warning + hint);
  w.hear(0);
  w.run_for(599);
  EXPECT_EQ(w.captured.err(), warning + hint);
  w.run_for(2 * 75 + 1);
  EXPECT_EQ(w.captured.err(), warning + hint + warning + "\n");
}

// The default half hour on AGWPE, with the other-channels warning beside it;
// a connection that ends stops the watch.
TEST(QuietWarning, HalfAnHourOnAgwpeAndNothingOnceTheLinkIsDown) {
  Cli cli;
  Warnings w(cli);
  const std::string warning =
      "Warning: nothing heard on channel 0 for 30 minutes while connected\n";
  w.sink.on_link(true);
  w.hear(2);
  w.run_for(30 * 60000 - 1, 1000);
  const std::string other =
      "Warning: frames heard on channel 2 but none on channel 0 in 60 s: check --channel\n";
  EXPECT_EQ(w.captured.err(), other);
  w.run_for(30 * 60000 / 8, 1000);
  EXPECT_EQ(w.captured.err(), other + warning);
  w.sink.on_link(false);
  w.run_for(2 * 30 * 60000, 1000);
  EXPECT_EQ(w.captured.err(), other + warning);
}

// A replay reads a file, not a channel: neither warning watches it, however
// long it plays.
TEST(QuietWarning, NoneInAReplay) {
  Cli cli;
  cli.replay = "air.pcap";
  cli.quiet_minutes = 1;
  Warnings w(cli);
  EXPECT_FALSE(w.sink.on_link);
}

}  // namespace
