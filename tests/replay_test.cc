// framescout --replay as a user runs it: the KISS corpus replayed from a
// capture lists what the live TNC gave, the run ends in order at the file's
// end with its heard list written at the recorded times, and a replay never
// goes to APRS-IS.

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/direwolf.h"
#include "fixtures/fake_engine.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/pcap_file.h"
#include "fixtures/process.h"
#include "gtest/gtest.h"
#include "inputs/replay_file.h"
#include "wire/kiss_deframe.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// 2027-01-15T08:00:00Z.
constexpr int64_t T0_US = 1800000000LL * 1000000;

Bytes file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The data frames of a KISS stream, every port's, as a capture of link type
// 202, a second apart.
Bytes capture_of(const Bytes& stream) {
  KissDeframer deframer{.ports = 0xFFFF};
  std::vector<PcapRecord> records;
  kiss_deframe(
      deframer, stream, [&](const std::expected<std::span<const uint8_t>, std::string>& f) {
        if (!f) return;
        records.push_back(kiss_record(T0_US + static_cast<int64_t>(records.size()) * 1000000,
                                      Bytes(f->begin(), f->end()), deframer.port));
      });
  return pcap_bytes(LINKTYPE_AX25_KISS, records);
}

// The frame lines of a console: the input's own lines left out, the time of
// day masked.
std::string frame_lines(const std::string& out) {
  static const std::regex OWN(
      "^(Connecting to|Connected to|Connection closed|Disconnected\\.|Replaying|End of) ");
  static const std::regex TIME("^\\d\\d:\\d\\d:\\d\\d ");
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, OWN)) continue;
    kept += std::regex_replace(line, TIME, "HH:MM:SS ") + "\n";
  }
  return kept;
}

std::vector<std::string> corpus_seeds() {
  const std::string dir = std::string(FRAMESCOUT_SOURCE_DIR) + "/fuzz/corpus/kiss";
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplayRun, TheKissCorpusReplayedFromACaptureListsWhatTheLiveTncListed) {
  HarnessTempDir dir;
  const auto seeds = corpus_seeds();
  ASSERT_GT(seeds.size(), 10u);
  size_t listing = 0;  // seeds that list a frame
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    const Bytes bytes = file_bytes(seed);
    ASSERT_FALSE(bytes.empty());
    // The seed's first byte names its KISS port in the low nibble.
    const std::string port = std::to_string(bytes[0] & 0x0F);
    const Bytes stream(bytes.begin() + 1, bytes.end());

    const std::string capture = dir.path + "/seed.pcap";
    ASSERT_TRUE(write_file(capture, capture_of(stream)));
    const ProcessResult replay =
        run_process({framescout_binary(), "--replay", capture, "-c", port}, 10s);
    ASSERT_EQ(replay.exit_code, 0) << replay.out << replay.err;
    const std::string listed = frame_lines(replay.out);
    if (listed.find("<UI>") != std::string::npos) ++listing;

    // The live TNC keeps the connection open: its listing is read until it
    // matches, or for at most a few seconds.
    FakeEngine tnc({{send_chunk(stream)}});
    Process live = start_process({framescout_binary(), "--kiss", "--ip", "127.0.0.1", "--port",
                                  tnc.port_text(), "-c", port});
    StopAtEnd stop{live};
    ASSERT_TRUE(wait_stdout(live, "Waiting for frames", 10s)) << live.out << live.err;
    pump_process(live, 3s, [&](const Process& p) { return frame_lines(p.out) == listed; });
    stop_process(live);
    EXPECT_EQ(listed, frame_lines(live.out));
  }
  EXPECT_GT(listing, 10u);
}

TEST(ReplayRun, EndsInOrderWithTheHeardListWrittenAtTheRecordedTimes) {
  HarnessTempDir dir;
  const std::string capture = dir.path + "/two.pcap";
  const std::string heard = dir.path + "/heard.json";
  Ax25Fields frame{
      .destination = {"APRS", 0}, .source = {"N0CALL", 9}, .body = {0x03, 0xF0, '>', 'h', 'i'}};
  ASSERT_TRUE(write_file(
      capture,
      pcap_bytes(LINKTYPE_AX25, {{.unix_us = T0_US, .bytes = ax25_bytes(frame)},
                                 {.unix_us = T0_US + 90000000, .bytes = ax25_bytes(frame)}})));
  const ProcessResult run =
      run_process({framescout_binary(), "--replay", capture, "--heard", heard}, 10s,
                  ProcessOptions{.environment = {"TZ=UTC"}});
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("08:00:00 N0CALL-9>APRS <UI>\n>hi\n08:01:30 N0CALL-9>APRS <UI>\n>hi\n"
                         "End of " +
                         capture + ": 2 frames replayed\n"),
            std::string::npos)
      << run.out;
  const Bytes written = file_bytes(heard);
  const std::string text(written.begin(), written.end());
  EXPECT_NE(
      text.find("\"first_heard\":\"2027-01-15T08:00:00Z\",\"last_heard\":\"2027-01-15T08:01:30Z\""),
      std::string::npos)
      << text;
}

TEST(ReplayRun, IsRefusedBesideTheIgate) {
  const ProcessResult run = run_process({framescout_binary(), "--replay", "x.pcap", "--my-call",
                                         "N0CALL", "--igate", "127.0.0.1:14580"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--replay cannot be used with --igate: recorded traffic must never reach "
                         "APRS-IS as if it were heard now"),
            std::string::npos)
      << run.err;
}

}  // namespace
