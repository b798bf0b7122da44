// framescout on a KISS TNC against framescout on the AGWPE engine, over the
// air: one real Direwolf with both an AGWPE and a KISS port decodes the audio
// of a packet list, and framescout in AGWPE mode and in --kiss mode, side by
// side on it, must give the same listing, the same datagrams and the same
// spots, times aside.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/direwolf.h"
#include "fixtures/http_server.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Packets of the list that reach the listing: all but the NODES broadcast.
constexpr std::size_t LISTED = 13;

struct StopOnExit {
  Process& process;
  ~StopOnExit() { stop_process(process); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The listing without the connection lines and with what differs between two
// runs taken out: the time of day of each report line, the spot server's
// address, and the times inside the spot lines.
std::vector<std::string> listing_of(const std::string& out) {
  static const std::regex REPORT_TIME("^\\d\\d:\\d\\d:\\d\\d ");
  static const std::regex SERVER("http://127\\.0\\.0\\.1:\\d+/");
  static const std::regex STAMP("\\[\\d\\d:\\d\\d:\\d\\d\\]|\"time\":\\d+");
  std::vector<std::string> listing;
  for (const std::string& line : lines_of(out)) {
    if (line.starts_with("Connect") || line.starts_with("UDP client started") ||
        line.ends_with("Waiting for frames..."))
      continue;
    std::string kept =
        std::regex_replace(line, REPORT_TIME, "", std::regex_constants::format_first_only);
    kept = std::regex_replace(kept, SERVER, "SERVER/");
    listing.push_back(std::regex_replace(kept, STAMP, "TIME"));
  }
  return listing;
}

// A JSON text without its time fields.
json without_times(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_object()) {
    value.erase("timestamp");
    value.erase("time");
  }
  return value;
}

struct Scout {
  UdpSink udp;
  TestHttpServer spots;
  std::vector<std::string> datagrams;
  Process process;

  void start(std::vector<std::string> engine_args) {
    std::vector<std::string> args = {framescout_binary()};
    args.insert(args.end(), engine_args.begin(), engine_args.end());
    args.insert(args.end(),
                {"--uport", std::to_string(udp.port), "--heardmap", "--heardmap-alt", spots.url(),
                 "--my-call", "N0CALL", "--my-lat", "45.5", "--my-lon", "-93.25"});
    process = start_process(args);
  }
  std::size_t reports() const { return count_of(process.out, " <UI>\n"); }
  void drain() {
    while (auto d = receive_datagram(udp, 0ms)) datagrams.push_back(*d);
  }
};

TEST(KissParity, AgwpeAndKissModesGiveTheSameOutputOnOneDirewolf) {
  HarnessTempDir tmp;
  const std::string wav = tmp.path + "/packets.wav";
  auto made = make_packet_audio(direwolf_harness_dir() + "/kiss-packets.txt", wav);
  ASSERT_TRUE(made) << made.error();
  auto engine = start_direwolf(tmp.path, {.config_template = "direwolf-kiss.conf.in"});
  ASSERT_TRUE(engine) << engine.error();
  StopOnExit stop_engine{engine->process};

  Scout agwpe, kiss;
  agwpe.start({"--ip", "127.0.0.1", "--port", std::to_string(engine->agw_port)});
  StopOnExit stop_agwpe{agwpe.process};
  kiss.start({"--kiss", "--ip", "127.0.0.1", "--port", std::to_string(engine->kiss_port)});
  StopOnExit stop_kiss{kiss.process};
  ASSERT_TRUE(wait_stdout(agwpe.process, "Waiting for frames...", 5s)) << agwpe.process.err;
  ASSERT_TRUE(wait_stdout(kiss.process, "Connected to KISS TNC. Waiting for frames...", 5s))
      << kiss.process.out << kiss.process.err;
  // Direwolf takes a moment after the AGWPE request before it passes frames on.
  std::this_thread::sleep_for(1500ms);

  auto played = play_audio(*engine, wav);
  ASSERT_TRUE(played) << played.error();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((agwpe.reports() < LISTED || kiss.reports() < LISTED ||
          agwpe.spots.requests().size() < LISTED || kiss.spots.requests().size() < LISTED) &&
         std::chrono::steady_clock::now() < deadline) {
    pump_process(agwpe.process, 100ms);
    pump_process(kiss.process, 100ms);
  }
  pump_process(agwpe.process, 300ms);
  pump_process(kiss.process, 300ms);
  agwpe.drain();
  kiss.drain();

  EXPECT_EQ(agwpe.reports(), LISTED) << agwpe.process.out;
  EXPECT_EQ(listing_of(kiss.process.out), listing_of(agwpe.process.out));
  ASSERT_EQ(kiss.datagrams.size(), agwpe.datagrams.size());
  EXPECT_EQ(agwpe.datagrams.size(), LISTED + 1);  // the status datagram first
  for (std::size_t i = 0; i < agwpe.datagrams.size(); ++i) {
    EXPECT_EQ(without_times(kiss.datagrams[i]), without_times(agwpe.datagrams[i]));
  }
  const auto agwpe_spots = agwpe.spots.requests();
  const auto kiss_spots = kiss.spots.requests();
  ASSERT_EQ(kiss_spots.size(), agwpe_spots.size());
  EXPECT_EQ(agwpe_spots.size(), LISTED);
  for (std::size_t i = 0; i < agwpe_spots.size(); ++i) {
    EXPECT_EQ(without_times(kiss_spots[i].body), without_times(agwpe_spots[i].body));
  }
  EXPECT_EQ(kiss.process.err, "");
  EXPECT_EQ(agwpe.process.err, "");
}

}  // namespace
