// Positions of every APRS format through a real Direwolf: the packets of
// tests/direwolf/all_positions.txt are turned into audio, Direwolf decodes
// them, and three framescouts monitor it at the same time: with
// --all-positions, without it, and with it but without datagrams. With the
// flag, every position reaches the data events as Direwolf's own decoder
// reads it, the relayed one is refused and coordinates in a message are not
// read; without it, only the plain form is read, wherever it stands; the
// console listing is the same for all three.

#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/aprs_oracle.h"
#include "fixtures/direwolf.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "frame/aprs_position.h"
#include "frame/position.h"
#include "frame/positions.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* REFUSAL = "Dropping location, looks like 3rd party";
const char* READY = "Sent monitor command on channel 0. Waiting for frames...";
// The one packet in the list framescout decodes without the flag.
const char* PLAIN_SOURCE = "N9PLN";
// The one relayed packet: its position is refused with the flag.
const char* RELAYED_SOURCE = "N0TCP";
// The packet without a position.
const char* MESSAGE_SOURCE = "N0MSG";
// A message whose text holds coordinates: only the plain rule reads them.
const char* TEXT_SOURCE = "N0TXT";

// One monitoring framescout and the data events it sent, by source.
struct Scout {
  UdpSink sink;
  Process process;
  std::map<std::string, json> events;

  void start(uint16_t agw_port, bool all_positions, bool datagrams = true) {
    std::vector<std::string> args = {framescout_binary(), "--ip", "127.0.0.1", "--port",
                                     std::to_string(agw_port)};
    if (datagrams) args.insert(args.end(), {"--uport", std::to_string(sink.port)});
    if (all_positions) args.push_back("--all-positions");
    process = start_process(args);
  }
  void drain() {
    while (auto d = receive_datagram(sink, 0ms)) {
      json ev = json::parse(*d, nullptr, false);
      if (!ev.is_discarded() && ev.value("type", "") == "data") events[ev.value("source", "")] = ev;
    }
  }
  ~Scout() { stop_process(process); }
};

// The report lines after the monitor request, without their time of day.
std::vector<std::string> listing(const std::string& out) {
  static const std::regex TIME("^\\d\\d:\\d\\d:\\d\\d ");
  std::vector<std::string> lines;
  size_t start = out.find(READY);
  if (start == std::string::npos) return lines;
  std::istringstream in(out.substr(start));
  for (std::string line; std::getline(in, line);)
    if (line != REFUSAL) lines.push_back(std::regex_replace(line, TIME, ""));
  return lines;
}

TEST(AllPositionsThroughDirewolf, EveryFormatReachesTheEventsOnlyWithTheFlag) {
  const std::string list = direwolf_harness_dir() + "/all_positions.txt";
  const std::vector<std::string> packets = read_packet_list(list);
  ASSERT_GE(packets.size(), 10u);
  HarnessTempDir tmp;
  const std::string wav = tmp.path + "/all_positions.wav";
  auto made = make_packet_audio(list, wav);
  ASSERT_TRUE(made) << made.error();
  auto started = start_direwolf(tmp.path);
  ASSERT_TRUE(started) << started.error();
  DirewolfEngine engine = std::move(*started);
  struct StopEngine {
    Process& p;
    ~StopEngine() { stop_process(p); }
  } stop_engine{engine.process};

  // A third one with the flag but no datagrams: the console alone.
  Scout with, without, console;
  with.start(engine.agw_port, true);
  without.start(engine.agw_port, false);
  console.start(engine.agw_port, true, false);
  ASSERT_TRUE(wait_stdout(with.process, READY, 5s)) << with.process.out << with.process.err;
  ASSERT_TRUE(wait_stdout(without.process, READY, 5s)) << without.process.out;
  ASSERT_TRUE(wait_stdout(console.process, READY, 5s)) << console.process.out;
  // Direwolf needs up to about a second after a client connects before it
  // passes frames on.
  std::this_thread::sleep_for(1500ms);
  auto played = play_audio(engine, wav);
  ASSERT_TRUE(played) << played.error();

  auto deadline = std::chrono::steady_clock::now() + 15s;
  while ((with.events.size() < packets.size() || without.events.size() < packets.size()) &&
         std::chrono::steady_clock::now() < deadline) {
    pump_process(with.process, 100ms);
    pump_process(without.process, 100ms);
    with.drain();
    without.drain();
  }
  pump_process(with.process, 300ms);
  pump_process(without.process, 300ms);
  pump_process(console.process, 300ms);
  ASSERT_EQ(with.events.size(), packets.size()) << with.process.out << engine.process.out;
  ASSERT_EQ(without.events.size(), packets.size()) << without.process.out;

  Console quiet;  // the relayed packet is not decoded here, so nothing is printed
  for (const std::string& packet : packets) {
    SCOPED_TRACE(packet);
    std::string source = packet.substr(0, packet.find('>'));
    const json& on = with.events.at(source);
    const json& off = without.events.at(source);
    Tnc2Frame frame = tnc2_frame(packet);
    OracleAnswer oracle = decode_aprs_oracle(packet);

    if (source == MESSAGE_SOURCE || source == RELAYED_SOURCE || source == TEXT_SOURCE) {
      EXPECT_EQ(on["dx_latitude"], "");
      EXPECT_EQ(on["dx_longitude"], "");
    } else {
      ASSERT_TRUE(oracle.position) << oracle.said;
      std::optional<Position> ours = position_of_any_format(
          frame.text, frame.destination, frame.info, [] { return 0; }, quiet);
      ASSERT_TRUE(ours);
      EXPECT_EQ(on["dx_latitude"], coordinate_text(ours->latitude)) << on;
      EXPECT_EQ(on["dx_longitude"], coordinate_text(ours->longitude)) << on;
      EXPECT_LE(std::fabs(ours->latitude - oracle.position->latitude) * 60, 0.0001);
      EXPECT_LE(std::fabs(ours->longitude - oracle.position->longitude) * 60, 0.0001);
    }
    if (source == PLAIN_SOURCE) {
      EXPECT_EQ(off["dx_latitude"], on["dx_latitude"]);
      EXPECT_EQ(off["dx_longitude"], on["dx_longitude"]);
    } else if (source == TEXT_SOURCE) {
      std::optional<Position> plain = extract_position(
          frame.text, [] { return 0; }, quiet);
      ASSERT_TRUE(plain);
      EXPECT_EQ(off["dx_latitude"], coordinate_text(plain->latitude)) << off;
      EXPECT_EQ(off["dx_longitude"], coordinate_text(plain->longitude)) << off;
    } else {
      EXPECT_EQ(off["dx_latitude"], "");
      EXPECT_EQ(off["dx_longitude"], "");
    }
    for (const char* key : {"text", "final_destination", "summary"}) EXPECT_EQ(on[key], off[key]);
  }

  EXPECT_EQ(count_of(with.process.out, REFUSAL), 1u) << with.process.out;
  EXPECT_EQ(count_of(without.process.out, REFUSAL), 0u) << without.process.out;
  EXPECT_EQ(count_of(console.process.out, REFUSAL), 1u) << console.process.out;
  EXPECT_EQ(listing(with.process.out), listing(without.process.out));
  EXPECT_EQ(listing(console.process.out), listing(without.process.out));
  stop_process(with.process);
  stop_process(without.process);
  stop_process(console.process);
  EXPECT_EQ(with.process.err, "");
  EXPECT_EQ(without.process.err, "");
  EXPECT_EQ(console.process.err, "");
}

}  // namespace
