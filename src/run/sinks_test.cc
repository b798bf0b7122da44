#include "run/sinks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/capture.h"
#include "fixtures/process.h"
#include "frame/frame_path.h"
#include "run/stop.h"

namespace {

// An output added the way every sink is: a record of its few functions. This
// one keeps what it was handed.
struct Seen {
  std::vector<std::string> records;
  std::vector<std::string> frames;
  std::vector<std::string> positions;
};

Sink recording_sink(Seen& seen) {
  return Sink{.reads_positions = true,
              .on_record =
                  [&seen](std::span<const uint8_t>, const AgwpeFrame& record, std::string_view) {
                    seen.records.push_back(callsign_text(record.call_from));
                  },
              .on_frame =
                  [&seen](const SinkFrame& f) {
                    seen.frames.emplace_back(f.frame.call_from);
                    seen.positions.push_back(f.position.latitude + "," + f.position.longitude);
                  }};
}

TEST(Sinks, ANewSinkGetsEveryRecordAndEveryFrameThatPassedTheGates) {
  CapturedConsole out;
  Cli cli;
  RunState run{.cli = cli, .console = out.console};
  ASSERT_TRUE(set_up_sinks(run));
  Seen seen;
  add_sink(run, recording_sink(seen));

  const std::string header = " 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=20 >[14:03:09]\r";
  FrameScratch scratch;
  for (const auto& [port, from, to, data] :
       std::vector<std::tuple<int, std::string, std::string, std::string>>{
           {0, "N0CALL-9", "APRS", header + "!4903.50N/07201.75W-\r"},
           {1, "N0CALL-8", "APRS", header + "other channel\r"},
           {0, "N0CALL-7", "NODES", header + "dropped by its destination\r"},
           {0, "N0CALL-9", "APRS", header + "no position this time\r"},
       }) {
    std::vector<uint8_t> raw = frame_bytes(port, 'U', from, to, data);
    AgwpeFrame frame;
    ASSERT_TRUE(parse_frame_into(raw, frame));
    handle_frame(raw, frame, unix_micros_now(), frame_path(run), scratch);
  }
  EXPECT_EQ(seen.records,
            (std::vector<std::string>{"N0CALL-9", "N0CALL-8", "N0CALL-7", "N0CALL-9"}));
  EXPECT_EQ(seen.frames, (std::vector<std::string>{"N0CALL-9", "N0CALL-9"}));
  // A sink that reads positions gets the source's last one, also from a frame
  // without one.
  EXPECT_EQ(seen.positions, (std::vector<std::string>{"49.05833333333333,-72.02916666666667",
                                                      "49.05833333333333,-72.02916666666667"}));
  // The console, set up first, listed both before the new sink saw them.
  EXPECT_EQ(count_of(out.out(), "N0CALL-9>APRS <UI>\n"), 2u);
}

// A part with a state of its own, as every sink is made: it notes each call
// it gets, and its timer and watch go on the loop through its owner.
struct Journal {
  std::vector<std::string> calls;
  int ticks = 0;
  uint64_t owner_tag = 0;
  bool gone = false;
};

struct JournalState {
  Journal& journal;
  LoopOwner owner;
  ~JournalState() { journal.gone = true; }
};

SinkSetup journal_sink(const RunContext& run, Journal& journal, int watched_fd) {
  auto state = std::shared_ptr<JournalState>(
      new JournalState{.journal = journal, .owner = LoopOwner(run.loop)});
  JournalState* s = state.get();
  journal.calls.emplace_back("set up");
  journal.owner_tag = s->owner.tag;
  loop_every(s->owner, 1, [s] { ++s->journal.ticks; });
  loop_watch(s->owner, watched_fd, POLLIN, [s, watched_fd](short) {
    char byte = 0;
    if (::read(watched_fd, &byte, 1) == 1) s->journal.calls.emplace_back("ready");
  });
  return Sink{.on_record =
                  [s](std::span<const uint8_t>, const AgwpeFrame& record, std::string_view) {
                    s->journal.calls.push_back("record " + callsign_text(record.call_from));
                  },
              .on_frame =
                  [s](const SinkFrame& f) {
                    s->journal.calls.push_back("frame " + std::string(f.frame.call_from));
                  },
              .on_link = [s](bool up) { s->journal.calls.emplace_back(up ? "up" : "down"); },
              .on_stop = [s] { s->journal.calls.emplace_back("stop"); },
              .state = state};
}

TEST(Sinks, APartIsToldOfTheLinkFramesAndTheStopInOrderAndItsTimersGoWithIt) {
  CapturedConsole out;
  Cli cli;
  RunState run{.cli = cli, .console = out.console};
  ASSERT_TRUE(set_up_sinks(run));
  Journal journal;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  SinkSetup sink = journal_sink(run_context(run), journal, fds[0]);
  ASSERT_TRUE(sink && *sink);
  add_sink(run, std::move(**sink));

  tell_link(run, true);
  EXPECT_TRUE(run.services.link.up);
  std::vector<uint8_t> raw = frame_bytes(
      0, 'U', "N0CALL-9", "APRS", " 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=4 >[14:03:09]\rtest\r");
  AgwpeFrame frame;
  ASSERT_TRUE(parse_frame_into(raw, frame));
  FrameScratch scratch;
  handle_frame(raw, frame, unix_micros_now(), frame_path(run), scratch);
  EXPECT_EQ(run.services.frames_heard, 1u);
  tell_link(run, false);
  tell_link(run, true);
  EXPECT_EQ(run.services.link.connects, 2u);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  for (int turn = 0; turn < 200 && journal.ticks < 3; ++turn) loop_turn(run.loop, 10);
  EXPECT_GE(journal.ticks, 3);
  say_stop(run);
  EXPECT_FALSE(journal.gone);
  tear_down(run);
  EXPECT_TRUE(journal.gone);
  EXPECT_TRUE(run.sinks.empty());
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"set up", "up", "record N0CALL-9", "frame N0CALL-9", "down",
                                      "up", "ready", "stop"}));
  // Torn down: nothing of the part is left on the loop, and its timer no
  // longer fires.
  EXPECT_TRUE(std::ranges::none_of(
      run.loop.timers, [&](const auto& entry) { return entry.second.owner == journal.owner_tag; }));
  EXPECT_TRUE(std::ranges::none_of(
      run.loop.watches, [&](const LoopWatch& w) { return w.owner == journal.owner_tag; }));
  const int ticks = journal.ticks;
  for (int turn = 0; turn < 5; ++turn) loop_turn(run.loop, 2);
  EXPECT_EQ(journal.ticks, ticks);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Two parts that note each wait of the loop (and whether the console had been
// written out by then) and each request to open their files anew.
TEST(Sinks, BeforeEachWaitThePartsWriteOutInOrderThenTheConsoleAndHangUpReopensThem) {
  CapturedConsole out;
  Cli cli;
  RunState run{.cli = cli, .console = out.console};
  std::vector<std::string> calls;
  for (const char* name : {"A", "B"}) {
    add_sink(run,
             Sink{.before_sleep =
                      [&, name] {
                        const bool flushed = !file_text(out.out_file).empty();
                        calls.push_back(std::string(name) + (flushed ? " sleep" : " sleep first"));
                        if (calls.size() == 6) end_run(run, RunEnd{.status = 0});
                      },
                  .on_reopen = [&calls, name] { calls.push_back(std::string(name) + " reopen"); }});
  }
  out_text(run.console, "listing\n");
  auto signals = watch_stop_signals(run);
  ASSERT_TRUE(signals) << signals.error();
  ASSERT_EQ(::raise(SIGHUP), 0);  // blocked: it waits on the run's descriptor
  // A run that would not end by itself ends here, with status 1.
  loop_after(run.loop, 5000, [&run] { end_run(run, RunEnd{.status = 1}); });
  EXPECT_EQ(run_until_end(run).status, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"A sleep first", "B sleep first", "A reopen",
                                             "B reopen", "A sleep", "B sleep"}));
  EXPECT_EQ(file_text(out.out_file), "listing\n");
  tear_down(run);
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace
