// A live run that keeps --pcap and --log, replayed from each file: the replay
// lists the same frames at the same times of day, sends the same data events
// with the same timestamps and writes the same heard list (first and last
// heard included) as the live run did, over KISS from a TNC the test drives
// and over AGWPE from a real Direwolf. A log keeps the text of UI frames
// only, so its replay gives what the live run gave for those. A replay that
// keeps --pcap and --log itself writes what the live run wrote, the times
// to the microsecond (the capture) and the millisecond (the log).

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/direwolf.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/kiss_tnc.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

/// What a run gave: its listing, one entry per frame (the header line and
/// the lines of text after it; the input's own lines left out), its data
/// events in order, and the heard file it wrote.
struct Observed {
  std::vector<std::string> listing;
  std::vector<json> events;
  json heard;
};

std::vector<std::string> frames_listed(const std::string& out) {
  static const std::regex OWN(
      "^(UDP client started|Connecting to|Connected to|Sent monitor command|Connection "
      "closed|Disconnected\\.|"
      "Replaying|End of) ");
  static const std::regex HEADER("^\\d\\d:\\d\\d:\\d\\d ");
  std::vector<std::string> frames;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, OWN)) continue;
    if (std::regex_search(line, HEADER) || frames.empty())
      frames.push_back(line + "\n");
    else
      frames.back() += line + "\n";
  }
  return frames;
}

// The data events that came to `udp`, until none has come for a while.
std::vector<json> data_events(UdpSink& udp) {
  std::vector<json> events;
  while (auto datagram = receive_datagram(udp, 500ms)) {
    json event = json::parse(*datagram);
    if (event.at("type") == "data") events.push_back(std::move(event));
  }
  return events;
}

json heard_file(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}

/// The run's options for what it gives: the data events to `udp`, the heard
/// list to `heard`, both channels listed.
std::vector<std::string> observed_args(const UdpSink& udp, const std::string& heard) {
  return {"--uport", std::to_string(udp.port), "--heard", heard, "--channel", "0,1"};
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The lines of the log at `path` that a log's replay gives again: those of
/// UI frames (another frame's gives its type in "<...>", an escaped byte
/// of the information is "<0xNN>").
std::string ui_lines_of(const std::string& path) {
  std::istringstream in(file_bytes(path));
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    const size_t info = line.find(':', line.find(' ', line.find(' ') + 1));
    if (line.compare(info + 1, 1, "<") != 0 || line.compare(info + 1, 3, "<0x") == 0)
      kept += line + "\n";
  }
  return kept;
}

/// Replays `file`, which keeps its frames in `file`.pcap and `file`.log.
Observed replay_of(const std::string& file) {
  UdpSink udp;
  const std::string heard = file + ".heard.json";
  std::vector<std::string> args = {framescout_binary(), "--replay", file,         "--pcap",
                                   file + ".pcap",      "--log",    file + ".log"};
  for (std::string& arg : observed_args(udp, heard)) args.push_back(std::move(arg));
  const ProcessResult r = run_process(args, 30s);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  return {frames_listed(r.out), data_events(udp), heard_file(heard)};
}

/// What the live run gave for its UI frames alone: a log's replay has no
/// other frames, so no station heard only in those.
Observed ui_frames_of(const Observed& live) {
  Observed ui{.heard = live.heard};
  for (const std::string& frame : live.listing)
    if (frame.find(" <UI>") != std::string::npos) ui.listing.push_back(frame);
  for (const json& event : live.events)
    if (event.at("summary") == "UI") ui.events.push_back(event);
  json stations = json::array();
  for (const json& s : live.heard.at("stations"))
    if (s.at("frames").at("UI") != 0) stations.push_back(s);
  ui.heard["stations"] = stations;
  return ui;
}

// The engine's own time of day in the monitor header ("...>[05:57:51]"): in
// AGWPE mode it is the engine's clock when it wrote the record, in a replay
// framescout's record time, a second apart when the two straddle a second.
std::string engine_time_masked(std::string text) {
  static const std::regex ENGINE_TIME(">\\[\\d\\d:\\d\\d:\\d\\d\\]");
  return std::regex_replace(text, ENGINE_TIME, ">[HH:MM:SS]");
}

void mask_engine_time(Observed& o) {
  for (std::string& frame : o.listing) frame = engine_time_masked(frame);
  for (json& event : o.events)
    event["text"] = engine_time_masked(event.at("text").get<std::string>());
}

// An ambiguous position's missing digits are drawn at random for each frame,
// in the live run and in the replay alike: `call`'s coordinates are left out.
void mask_drawn_digits(Observed& o, const std::string& call) {
  for (json& event : o.events)
    if (event.at("source") == call) event["dx_latitude"] = event["dx_longitude"] = "drawn";
  for (json& station : o.heard.at("stations"))
    if (station.at("call") == call) station["latitude"] = station["longitude"] = "drawn";
}

// A log line has no command bits: its frames come back as commands, so their
// monitor header names the poll bit ("P=0") where the engine's frame, with
// both bits alike, gave "PF=0".
void mask_poll_word(Observed& o) {
  static const std::regex POLL_WORD(" (P|F|PF)=([01]) >");
  for (json& event : o.events)
    event["text"] = std::regex_replace(event.at("text").get<std::string>(), POLL_WORD, " P?=$2 >");
}

void expect_same(const Observed& replayed, const Observed& live) {
  ASSERT_FALSE(live.listing.empty());
  EXPECT_EQ(replayed.listing, live.listing);
  ASSERT_EQ(replayed.events.size(), live.events.size());
  for (size_t i = 0; i < live.events.size(); ++i)
    EXPECT_EQ(replayed.events[i], live.events[i]) << "event " << i;
  EXPECT_EQ(replayed.heard, live.heard);
}

Bytes frame_of(Station source, std::vector<Station> hops, int repeated, uint8_t control,
               std::string_view info) {
  return aprs_ax25(std::move(source), std::move(hops), repeated, control,
                   Bytes(info.begin(), info.end()));
}

TEST(RoundTrip, KissRunReplayedFromItsCaptureAndItsLogGivesWhatItGaveLive) {
  HarnessTempDir dir;
  const std::string pcap = dir.path + "/air.pcap", log = dir.path + "/air.log";
  const std::string heard = dir.path + "/heard.json";
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  struct Heard {
    Bytes ax25;
    uint8_t port;
  };
  const Heard beacon{
      frame_of({"N0CALL", 9}, {{"WIDE1", 1}, {"WIDE2", 1}}, 1, 0x03, "!4903.50N/07201.75W-Beacon"),
      0};
  // An I frame: its station is heard in the capture, not in the log.
  const Heard i_frame{frame_of({"N0CALL", 0}, {}, 0, 0x32, "hi"), 0};
  const Heard binary{frame_of({"N0CALL", 1}, {}, 0, 0x03, every_byte), 1};
  const Heard moved{frame_of({"N0CALL", 9}, {}, 0, 0x03, "!4904.00N/07202.00W-Moved"), 0};

  UdpSink udp;
  KissTnc tnc;
  std::vector<std::string> args = {framescout_binary(), "--kiss", "--ip", "127.0.0.1", "--port",
                                   tnc.port_text(),     "--pcap", pcap,   "--log",     log};
  for (std::string& arg : observed_args(udp, heard)) args.push_back(std::move(arg));
  Process scout = start_process(args);
  StopAtEnd stop{scout};
  ASSERT_TRUE(tnc.accept_within(5s));
  size_t listed = 0;
  for (const Heard* f : {&beacon, &i_frame, &binary, &moved}) {
    // The last frame comes in a later second than the first ones.
    if (f == &moved) std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(tnc.send(f->ax25, f->port));
    // Each header names its station once, and no text holds that name.
    ASSERT_TRUE(wait_stdout(scout, "N0CALL", 5s, ++listed)) << scout.out << scout.err;
  }
  stop_process(scout);
  const Observed live{frames_listed(scout.out), data_events(udp), heard_file(heard)};
  ASSERT_EQ(live.listing.size(), 4u) << scout.out;
  ASSERT_EQ(live.heard.at("stations").size(), 3u) << live.heard;

  {
    SCOPED_TRACE("replay of the capture");
    expect_same(replay_of(pcap), live);
    EXPECT_EQ(file_bytes(pcap + ".pcap"), file_bytes(pcap));
    EXPECT_EQ(file_bytes(pcap + ".log"), file_bytes(log));
  }
  {
    SCOPED_TRACE("replay of the log");
    expect_same(replay_of(log), ui_frames_of(live));
    EXPECT_EQ(file_bytes(log + ".log"), ui_lines_of(log));
  }
}

TEST(RoundTrip, DirewolfRunReplayedFromItsCaptureAndItsLogGivesWhatItGaveLive) {
  HarnessTempDir dir;
  auto run = start_packet_engine(dir.path);
  ASSERT_TRUE(run) << run.error();
  StopAtEnd stop_engine{run->engine.process};

  const std::string pcap = dir.path + "/air.pcap", log = dir.path + "/air.log";
  const std::string heard = dir.path + "/heard.json";
  UdpSink udp;
  std::vector<std::string> args = {framescout_binary(),
                                   "--ip",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(run->engine.agw_port),
                                   "--pcap",
                                   pcap,
                                   "--log",
                                   log};
  for (std::string& arg : observed_args(udp, heard)) args.push_back(std::move(arg));
  Process scout = start_process(args);
  StopAtEnd stop_scout{scout};
  auto heard_all = hear_packets(*run, scout);
  ASSERT_TRUE(heard_all) << heard_all.error();
  stop_process(scout);
  Observed live{frames_listed(scout.out), data_events(udp), heard_file(heard)};
  ASSERT_EQ(live.listing.size(), run->list.size()) << scout.out;
  for (const std::string& file : {pcap, log}) {
    SCOPED_TRACE("replay of " + file);
    Observed replayed = replay_of(file), expected = live;
    for (Observed* o : {&replayed, &expected}) {
      mask_engine_time(*o);
      mask_drawn_digits(*o, "N1ABC-7");
      if (file == log) mask_poll_word(*o);
    }
    expect_same(replayed, expected);
    EXPECT_EQ(file_bytes(file + ".log"), file_bytes(log));
  }
  EXPECT_EQ(file_bytes(pcap + ".pcap"), file_bytes(pcap));
}

}  // namespace
