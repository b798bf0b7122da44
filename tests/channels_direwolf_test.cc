// Several channels on one connection, against a real Direwolf with two radio
// channels: each side of a stereo gen_packets recording is one channel. One
// framescout with --channel 0,1 lists the frames of both, each with its
// channel, in AGWPE and in KISS mode, keeps each station in its heard list
// with its path, route, counts and position, and counts the frames in its
// metrics; and the AX.25 frame each frame's sinks get carries the address
// bits as heard, the repeated marks included.

#include <signal.h>
#include <algorithm>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/capture.h"
#include "fixtures/direwolf.h"
#include "fixtures/metrics_fetch.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "gtest/gtest.h"
#include "inputs/agwpe_source.h"
#include "inputs/kiss_source.h"
#include "run/run.h"
#include "run/sinks.h"
#include "wire/ax25.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What each line of tests/direwolf/channel{0,1}-packets.txt must give.
struct Sent {
  int channel;
  std::string source;
  std::string listed;    ///< the report line after its time of day
  std::string path;      ///< the TNC2 path with its repeated mark
  std::string repeater;  ///< the hop that last repeated it, or "" (direct)
  std::optional<std::pair<double, double>> position;  ///< what the station gave
};

const std::vector<Sent> SENT = {
    {0, "N0CALL-9", "[0] N0CALL-9>APRS,WIDE1-1,WIDE2-1 <UI>", "APRS,WIDE1-1*,WIDE2-1", "WIDE1-1",
     std::pair{49.05833333333333, -72.02916666666667}},
    {0, "N2DEF-5", "[0] N2DEF-5>APRS <UI>", "APRS", ""},
    {0, "N4JKL", "[0] N4JKL>APRS,WIDE1-1,WIDE2-1 <UI>", "APRS,WIDE1-1,WIDE2-1", ""},
    {1, "N1ABC-7", "[1] N1ABC-7>APRS,N0DIG,WIDE2-1 <UI>", "APRS,N0DIG,WIDE2-1*", "WIDE2-1",
     std::pair{42.619, -71.34716666666667}},
    {1, "N3GHI", "[1] N3GHI>BEACON,N0DIG <UI>", "BEACON,N0DIG*", "N0DIG"},
};

// The report lines of a listing, without their time of day, in order.
std::vector<std::string> reports_of(const std::string& out) {
  static const std::regex REPORT("^\\d\\d:\\d\\d:\\d\\d (\\[.*)$");
  std::vector<std::string> reports;
  std::istringstream lines(out);
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, REPORT) && lines.good()) reports.push_back(m[1]);
  return reports;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::vector<std::string> expected_reports() {
  std::vector<std::string> reports;
  for (const Sent& s : SENT) reports.push_back(s.listed);
  return sorted(reports);
}

// Direwolf with two channels and the stereo audio of both packet lists.
struct TwoChannels {
  HarnessTempDir tmp;
  std::string wav = tmp.path + "/two-channels.wav";
  DirewolfEngine engine;

  std::string set_up() {
    const std::string dir = direwolf_harness_dir();
    auto made =
        make_stereo_packet_audio(dir + "/channel0-packets.txt", dir + "/channel1-packets.txt", wav);
    if (!made) return made.error();
    auto started = start_direwolf(tmp.path, {.config_template = "direwolf-two-channels.conf.in"});
    if (!started) return started.error();
    engine = std::move(*started);
    return {};
  }
  ~TwoChannels() { stop_process(engine.process); }
};

// The data events among `datagrams`.
std::vector<json> data_events(const std::vector<std::string>& datagrams) {
  std::vector<json> events;
  for (const std::string& d : datagrams) {
    json event = json::parse(d, nullptr, false);
    if (event.is_object() && event.value("type", "") == "data") events.push_back(event);
  }
  return events;
}

struct Scout {
  UdpSink udp;
  std::vector<std::string> datagrams;
  Process process;
  std::string heard_file;
  uint16_t metrics_port = free_port();

  void drain() {
    while (auto d = receive_datagram(udp, 0ms)) datagrams.push_back(*d);
  }
};

TEST(TwoChannels, OneRunListsBothChannelsAndNamesEachEventsChannel) {
  TwoChannels dw;
  ASSERT_EQ(dw.set_up(), "");
  const std::string ip = "127.0.0.1";
  Scout agwpe, kiss;
  agwpe.heard_file = dw.tmp.path + "/agwpe-heard.json";
  kiss.heard_file = dw.tmp.path + "/kiss-heard.json";
  agwpe.process = start_process(
      {framescout_binary(), "--ip", ip, "--port", std::to_string(dw.engine.agw_port), "--channel",
       "0,1", "--freq", "144390000,144800000", "--uport", std::to_string(agwpe.udp.port), "--heard",
       agwpe.heard_file, "--metrics", std::to_string(agwpe.metrics_port)});
  StopAtEnd stop_agwpe{agwpe.process};
  kiss.process = start_process({framescout_binary(), "--kiss", "--ip", ip, "--port",
                                std::to_string(dw.engine.kiss_port), "-c", "1,0", "--uport",
                                std::to_string(kiss.udp.port), "--heard", kiss.heard_file,
                                "--metrics", std::to_string(kiss.metrics_port)});
  StopAtEnd stop_kiss{kiss.process};
  ASSERT_TRUE(
      wait_stdout(agwpe.process, "Sent monitor command on channels 0,1. Waiting for frames...", 5s))
      << agwpe.process.out << agwpe.process.err;
  ASSERT_TRUE(wait_stdout(kiss.process, "Connected to KISS TNC. Waiting for frames...", 5s))
      << kiss.process.out << kiss.process.err;
  // Direwolf takes a moment after the AGWPE request before it passes frames on.
  std::this_thread::sleep_for(1500ms);

  auto played = play_audio(dw.engine, dw.wav);
  ASSERT_TRUE(played) << played.error();
  // Every report in both listings, then a moment for anything that should
  // not be there.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (Scout* scout : {&agwpe, &kiss}) {
    while (reports_of(scout->process.out).size() < SENT.size() &&
           std::chrono::steady_clock::now() < deadline)
      pump_process(scout->process, 100ms);
  }
  for (Scout* scout : {&agwpe, &kiss}) {
    pump_process(scout->process, 300ms);
    scout->drain();
  }

  EXPECT_EQ(sorted(reports_of(agwpe.process.out)), expected_reports()) << agwpe.process.out;
  EXPECT_EQ(sorted(reports_of(kiss.process.out)), expected_reports()) << kiss.process.out;
  const std::pair<Scout*, std::vector<uint32_t>> runs[] = {{&agwpe, {144390000, 144800000}},
                                                           {&kiss, {14105000, 14105000}}};
  for (const auto& [scout, freqs] : runs) {
    const std::vector<json> events = data_events(scout->datagrams);
    EXPECT_EQ(events.size(), SENT.size());
    for (const Sent& s : SENT) {
      SCOPED_TRACE(s.source);
      auto found = std::find_if(events.begin(), events.end(),
                                [&](const json& e) { return e.value("source", "") == s.source; });
      ASSERT_NE(found, events.end());
      EXPECT_EQ((*found)["channel"], s.channel);
      EXPECT_EQ((*found)["freq"], freqs[static_cast<std::size_t>(s.channel)]);
    }
  }

  // The metrics count what was sent, by channel; the heard list, written at
  // the orderly stop, has each station as it was heard.
  for (Scout* scout : {&agwpe, &kiss}) {
    const std::string text = metrics_with(
        scout->metrics_port, "framescout_frames_total{channel=\"1\",kind=\"UI\"} 2", 5s);
    EXPECT_NE(text.find("framescout_frames_total{channel=\"0\",kind=\"UI\"} 3\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("framescout_frames_total{channel=\"1\",kind=\"UI\"} 2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("framescout_stations_heard{heard=\"direct\"} 2\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("framescout_stations_heard{heard=\"via\"} 3\n"), std::string::npos) << text;
    EXPECT_EQ(promtool_complaints(text), "");
    ::kill(scout->process.pid, SIGTERM);
    pump_process(scout->process, 5s);
    std::ifstream file(scout->heard_file);
    const json heard = json::parse(file, nullptr, false);
    ASSERT_TRUE(heard.is_object()) << scout->heard_file;
    EXPECT_EQ(heard["version"], 1);
    ASSERT_EQ(heard["stations"].size(), SENT.size()) << heard.dump();
    for (const Sent& s : SENT) {
      SCOPED_TRACE(s.source);
      const auto& stations = heard["stations"];
      auto found = std::find_if(stations.begin(), stations.end(),
                                [&](const json& e) { return e["call"] == s.source; });
      ASSERT_NE(found, stations.end());
      EXPECT_EQ((*found)["channel"], s.channel);
      EXPECT_EQ((*found)["path"], s.path);
      EXPECT_EQ((*found)["heard"], s.repeater.empty() ? "direct" : "via");
      EXPECT_EQ((*found)["via"], s.repeater.empty() ? json(nullptr) : json(s.repeater));
      EXPECT_EQ((*found)["frames"], json::parse(R"({"UI":1,"I":0,"S":0,"U":0})"));
      if (s.position) {
        EXPECT_NEAR((*found)["latitude"].get<double>(), s.position->first, 1e-9);
        EXPECT_NEAR((*found)["longitude"].get<double>(), s.position->second, 1e-9);
      } else {
        EXPECT_TRUE((*found)["latitude"].is_null());
      }
    }
  }
}

// One frame as a sink got it.
struct Heard {
  int32_t port = 0;
  std::string source;
  std::string path;
  std::string repeater;
  std::vector<uint8_t> ax25;
};

// A run of the program's own parts on one link, its console captured, its
// events sent to a UdpSink, and a sink that needs the AX.25 bytes last.
struct InProcess {
  Cli cli;
  CapturedConsole console;
  UdpSink udp;
  std::vector<std::string> datagrams;
  std::unique_ptr<RunState> run;
  std::vector<Heard> heard;

  InProcess(bool kiss, uint16_t port) {
    cli.ip = "127.0.0.1";
    cli.port = port;
    cli.kiss = kiss;
    cli.channels = {0, 1};
    cli.uport = udp.port;
    run.reset(new RunState{.cli = cli, .console = console.console});
    auto set_up = set_up_sinks(*run);
    EXPECT_TRUE(set_up) << set_up.error().text;
    add_sink(*run, Sink{.needs_ax25 = true, .on_frame = [this](const SinkFrame& f) {
                          heard.push_back({f.record.channel, std::string(f.frame.call_from),
                                           tnc2_path(f.ax25), last_repeater(f.ax25),
                                           std::vector<uint8_t>(f.ax25.begin(), f.ax25.end())});
                        }});
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const RunContext context = run_context(*run);
    const FramePath path = frame_path(*run);
    start_run_link(*run, kiss ? kiss_tcp_source(context, path, address)
                              : agwpe_source(context, path, sinks_need_ax25(*run), address));
  }

  void turn() {
    loop_turn(run->loop, 20);
    while (auto d = receive_datagram(udp, 0ms)) datagrams.push_back(*d);
  }
};

TEST(TwoChannels, SinksGetEachFrameWithItsAddressBitsInAgwpeAndKissModes) {
  TwoChannels dw;
  ASSERT_EQ(dw.set_up(), "");
  InProcess agwpe(false, dw.engine.agw_port);
  InProcess kiss(true, dw.engine.kiss_port);
  const auto ready = std::chrono::steady_clock::now() + 5s;
  while ((agwpe.console.out().find("Waiting for frames...") == std::string::npos ||
          kiss.console.out().find("Waiting for frames...") == std::string::npos) &&
         std::chrono::steady_clock::now() < ready) {
    agwpe.turn();
    kiss.turn();
  }
  const auto settle = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < settle) {
    agwpe.turn();
    kiss.turn();
  }

  std::expected<void, std::string> played;
  std::thread player([&] { played = play_audio(dw.engine, dw.wav); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool playing = true;
  auto done = [&] { return agwpe.heard.size() >= SENT.size() && kiss.heard.size() >= SENT.size(); };
  while ((playing || !done()) && std::chrono::steady_clock::now() < deadline) {
    agwpe.turn();
    kiss.turn();
    if (playing && done()) playing = false;
  }
  player.join();
  ASSERT_TRUE(played) << played.error();
  for (int i = 0; i < 20; ++i) {
    agwpe.turn();
    kiss.turn();
  }

  for (InProcess* side : {&agwpe, &kiss}) {
    SCOPED_TRACE(side->cli.kiss ? "KISS" : "AGWPE");
    ASSERT_EQ(side->heard.size(), SENT.size()) << side->console.out();
    for (const Sent& s : SENT) {
      SCOPED_TRACE(s.source);
      auto found = std::find_if(side->heard.begin(), side->heard.end(),
                                [&](const Heard& h) { return h.source == s.source; });
      ASSERT_NE(found, side->heard.end());
      EXPECT_EQ(found->port, s.channel);
      EXPECT_EQ(found->path, s.path);
      EXPECT_EQ(found->repeater, s.repeater);
    }
    // The raw frames never reach the listing or the events.
    EXPECT_EQ(sorted(reports_of(side->console.out())), expected_reports()) << side->console.out();
    EXPECT_EQ(data_events(side->datagrams).size(), SENT.size());
    EXPECT_EQ(side->console.err(), "");
  }
  // Both modes hand on the very same bytes.
  for (const Heard& h : agwpe.heard) {
    auto same = std::find_if(kiss.heard.begin(), kiss.heard.end(),
                             [&](const Heard& k) { return k.source == h.source; });
    ASSERT_NE(same, kiss.heard.end());
    EXPECT_EQ(same->ax25, h.ax25) << h.source;
  }
}

}  // namespace
