// The replay of a capture or frame log as the run's input, on a loop that
// reads a manual clock: its pace, its chunks, its times, the records it
// cannot read and its end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures/capture.h"
#include "fixtures/direwolf.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/pcap_file.h"
#include "fixtures/process.h"
#include "inputs/replay_file.h"
#include "inputs/replay_source.h"
#include "run/run.h"
#include "run/sinks.h"

namespace {

// 2027-01-15T08:00:00Z.
constexpr int64_t T0_US = 1800000000LL * 1000000;

// The body opens with the UI control byte 0x03 and the protocol byte 0xF0 (no layer 3); the
// information field follows.
std::vector<uint8_t> beacon(const std::string& info) {
  std::vector<uint8_t> body = {0x03, 0xF0};
  body.insert(body.end(), info.begin(), info.end());
  return ax25_bytes(
      Ax25Fields{.destination = {"APRS", 0}, .source = {"N0CALL", 9}, .body = std::move(body)});
}

// A run of the console listing over the replay of `bytes`, written to a
// file of its own, on a loop that reads `clock`.
struct ReplayRun {
  HarnessTempDir dir;
  Cli cli;
  CapturedConsole out;
  // The loop holds a pointer to this clock. Members are destroyed in reverse order, so declaring
  // it before run keeps it alive until the loop is gone.
  ManualClock clock;
  std::unique_ptr<RunState> run;
  std::expected<void, std::string> started;

  ReplayRun(const std::vector<uint8_t>& bytes, double speed, const std::string& name = "f.pcap",
            bool heard = false) {
    // Times of day are written in UTC, whatever the machine's zone.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    cli.replay = dir.path + "/" + name;
    if (heard) cli.heard = dir.path + "/heard.json";
    cli.replay_speed = speed;
    cli.channels = {0, 1};
    EXPECT_TRUE(write_file(*cli.replay, bytes));
    run.reset(new RunState{.cli = cli, .console = out.console});
    // The manual clock goes in before the sinks and the replay are set up, so that any timer they
    // start, such as the heard list's periodic write, counts in its time.
    loop_use_clock(run->loop, &clock);
    EXPECT_TRUE(set_up_sinks(*run));
    // Kept, not checked here, because one test expects the start to fail and reads the error.
    started = start_run_replay(*run);
  }

  // Serves `n` turns of the loop (fewer when the run ends).
  void turns(int n) {
    // Callers may ask for more turns than the replay needs, since the loop stops as soon as the
    // run has an ending.
    for (int i = 0; i < n && !run->ending.end; ++i) loop_turn(run->loop);
  }
  std::string listing() { return out.out(); }
};

TEST(Replay, AtSpeedOneEachRecordWaitsItsRecordedDistanceOnTheLoopClock) {
  // The records lie 0.25, 2.25 and 5.75 seconds after T0. The first is due at once, so the others
  // are due 2000 and 5500 ms after it on the loop clock. The listed times are the recorded ones
  // with the fraction cut off, hence 08:00:05 for the third.
  ReplayRun r(pcap_bytes(LINKTYPE_AX25_KISS, {kiss_record(T0_US + 250000, beacon("one")),
                                              kiss_record(T0_US + 2250000, beacon("two"), 1),
                                              kiss_record(T0_US + 5750000, beacon("three"))}),
              1);
  ASSERT_TRUE(r.started);
  r.turns(5);
  std::string text = r.listing();
  EXPECT_NE(text.find("Replaying AX.25 KISS capture " + *r.cli.replay +
                      " at 1x the recorded pace\n08:00:00 [0] N0CALL-9>APRS <UI>\none\n"),
            std::string::npos)
      << text;
  // The clock has not moved, so spare turns alone must not bring the second record out.
  EXPECT_EQ(text.find("two"), std::string::npos);
  // One millisecond short of the due time, which pins the wait down from below; 2000 then pins it
  // from above.
  r.clock.now_ms = 1999;
  r.turns(5);
  EXPECT_EQ(r.listing().find("two"), std::string::npos);
  r.clock.now_ms = 2000;
  r.turns(5);
  EXPECT_NE(r.listing().find("08:00:02 [1] N0CALL-9>APRS <UI>\ntwo\n"), std::string::npos);
  EXPECT_EQ(r.listing().find("three"), std::string::npos);
  EXPECT_FALSE(r.run->ending.end);
  r.clock.now_ms = 5500;
  r.turns(5);
  text = r.listing();
  EXPECT_NE(text.find("08:00:05 [0] N0CALL-9>APRS <UI>\nthree\nEnd of " + *r.cli.replay +
                      ": 3 frames replayed\n"),
            std::string::npos)
      << text;
  ASSERT_TRUE(r.run->ending.end);
  EXPECT_EQ(r.run->ending.end->status, 0);
  EXPECT_TRUE(r.run->ending.end->in_order);
}

TEST(Replay, AtSpeedZeroTheFileGoesAChunkPerTurnWithoutTheClockMoving) {
  std::vector<PcapRecord> records;
  // Three full chunks and five records over, so the last chunk is a partial one. The records are a
  // minute apart, a wait that would show at once if speed zero still kept the pace.
  for (int i = 0; i < 3 * REPLAY_CHUNK + 5; ++i)
    records.push_back(kiss_record(T0_US + i * 60000000LL, beacon("n" + std::to_string(i))));
  ReplayRun r(pcapng_bytes(LINKTYPE_AX25_KISS, records), 0, "f.pcapng");
  ASSERT_TRUE(r.started);
  // One turn must list exactly one chunk, no more, so that a long file leaves the loop free for
  // other work between chunks.
  r.turns(1);
  EXPECT_EQ(count_of(r.listing(), "<UI>"), static_cast<size_t>(REPLAY_CHUNK));
  r.turns(1);
  EXPECT_EQ(count_of(r.listing(), "<UI>"), static_cast<size_t>(2 * REPLAY_CHUNK));
  r.turns(10);
  const std::string text = r.listing();
  EXPECT_EQ(count_of(text, "<UI>"), records.size());
  // The record's time, a minute apart, not the loop's.
  EXPECT_NE(text.find("08:01:00 [0] N0CALL-9>APRS <UI>\nn1\n"), std::string::npos);
  ASSERT_TRUE(r.run->ending.end);
  EXPECT_EQ(r.run->ending.end->status, 0);
}

TEST(Replay, RecordsThatCannotBeReadAreToldByNumberAndTheRestIsRead) {
  const std::vector<uint8_t> ax25 = beacon("ok");
  PcapRecord cut = kiss_record(T0_US, ax25);
  // The length on the air is noted before the last byte is removed, so the record claims one byte
  // more than it holds and reads as cut by the snapshot length.
  cut.length = static_cast<uint32_t>(cut.bytes.size());
  cut.bytes.pop_back();
  const std::string cut_text =
      std::to_string(cut.bytes.size()) + " of " + std::to_string(cut.length) + " bytes captured";
  std::vector<uint8_t> truncated_tail =
      pcap_bytes(LINKTYPE_AX25,
                 {{.unix_us = T0_US, .bytes = ax25}, {.unix_us = T0_US + 1000000, .bytes = ax25}});
  // Only the tail of the second record is lost. The first is still whole and must be replayed
  // before the fault is told.
  truncated_tail.resize(truncated_tail.size() - 3);
  const std::string log =
      "2027-01-15T08:00:00.000Z 0 N0CALL-9>APRS:ok\n"
      "2027-01-15T08:00:01.000Z 0 not a log line\n"
      "2027-01-15T08:00:02.000Z 1 N0CALL-9>APRS,WIDE1-1*:<SABM>\n"
      "2027-01-15T08:00:03.000Z 1 N0CALL-9>APRS,WIDE1-1*:ok<0x0d>\n";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string file;
    std::vector<std::string> errors;  // each after the file's path
    size_t frames;
    std::string end;
  };
  // The end line tells two counts apart: records that could not be read, and readable ones that
  // hold no frame to replay. In the second case, records 1 and 2 fall under the first count and
  // the two-byte record 3 under the other.
  const Case cases[] = {
      {"a truncated last record",
       truncated_tail,
       "f.pcap",
       {": record 2: truncated dump file"},
       1,
       "1 frames replayed, 1 records not read"},
      {"a record cut short by the snapshot length, and one that is not AX.25",
       pcap_bytes(LINKTYPE_AX25_KISS, {{.unix_us = T0_US, .bytes = {0x00, 0x82, 0x84}},
                                       cut,
                                       {.unix_us = T0_US, .bytes = {0x01, 0x32}},
                                       kiss_record(T0_US, ax25)}),
       "f.pcap",
       {": record 1: shorter than", ": record 2: truncated: " + cut_text},
       1,
       "1 frames replayed, 2 records not read, 1 records without a frame to replay skipped"},
      {"a log line that does not parse, and one of a frame other than UI",
       {log.begin(), log.end()},
       "f.log",
       {": line 2: "},
       2,
       "2 frames replayed, 1 records not read, 1 records without a frame to replay skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayRun r(c.bytes, 0, c.file);
    ASSERT_TRUE(r.started) << r.started.error();
    r.turns(10);
    const std::string err = r.out.err();
    for (const std::string& error : c.errors)
      EXPECT_NE(err.find(*r.cli.replay + error), std::string::npos) << err;
    // One line per expected error and nothing else, which also proves that skipped records are not
    // reported as errors.
    EXPECT_EQ(count_of(err, "\n"), c.errors.size()) << err;
    const std::string text = r.listing();
    EXPECT_EQ(count_of(text, "<UI>"), c.frames) << text;
    EXPECT_NE(text.find("End of " + *r.cli.replay + ": " + c.end + "\n"), std::string::npos)
        << text;
    ASSERT_TRUE(r.run->ending.end);
    // Unreadable records do not turn the run into a failure; the status stays 0.
    EXPECT_EQ(r.run->ending.end->status, 0);
  }
}

TEST(Replay, ACaptureOfAnotherLinkTypeIsRefusedNamingTheFile) {
  ReplayRun r(pcap_bytes(1, {{.unix_us = T0_US, .bytes = beacon("x")}}), 0);
  // The refusal comes from the start itself, before any turn of the loop, so a run never begins on
  // such a file.
  ASSERT_FALSE(r.started);
  EXPECT_EQ(r.started.error(), *r.cli.replay +
                                   ": link type 1 (EN10MB) cannot be replayed: only 202 (AX.25 "
                                   "with a KISS header) and 3 (AX.25) can");
}

// "Heard recently" counts back from the latest frame replayed, not from
// today (days before the recording here): of a station last heard an hour
// and a half before the latest frame, and one heard at it, only the second
// is recent.
TEST(Replay, StationsHeardRecentlyCountBackFromTheLatestFrameReplayed) {
  const auto from = [](const std::string& call) {
    return ax25_bytes(Ax25Fields{
        .destination = {"APRS", 0}, .source = {call, 0}, .body = {0x03, 0xF0, '>', 'x'}});
  };
  constexpr int64_t HOUR_US = 3600LL * 1000000;
  // N1OLD is last heard at 30 minutes and N2NEW at 120, which leaves the 90 minutes between them.
  // Speed zero makes the two hours pass without moving the loop clock.
  ReplayRun r(pcap_bytes(LINKTYPE_AX25_KISS, {kiss_record(T0_US, from("N1OLD")),
                                              kiss_record(T0_US + HOUR_US / 2, from("N1OLD")),
                                              kiss_record(T0_US + 2 * HOUR_US, from("N2NEW"))}),
              0, "f.pcap", true);
  ASSERT_TRUE(r.started);
  // The replay clock has no value until a frame has been replayed.
  EXPECT_FALSE(r.run->services.replay_clock);
  r.turns(3);
  ASSERT_TRUE(r.run->services.heard);
  // Whole seconds of the latest record: 1800000000 + 7200 = 1800007200.
  EXPECT_EQ(r.run->services.replay_clock, (T0_US + 2 * HOUR_US) / 1000000);
  const HeardCounts recent =
      stations_heard_recently(*r.run->services.heard, recent_clock(r.run->services));
  // The one recent station is N2NEW. Its frame carries no hops, so it counts as direct and the via
  // count stays at zero.
  EXPECT_EQ(recent.direct, 1u);
  EXPECT_EQ(recent.via, 0u);
}

}  // namespace
