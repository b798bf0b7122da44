// framescout against a real Direwolf: packets are turned into audio with
// gen_packets, streamed into Direwolf over UDP on loopback, decoded there and
// monitored by framescout over AGWPE.

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/direwolf.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What framescout must make of each line of tests/direwolf/packets.txt.
struct Expected {
  std::string packet;                   ///< the TNC2 line as it stands in the list
  std::string report;                   ///< report line without its time of day
  std::string info;                     ///< the information line printed under it
  std::string source;                   ///< DataEvent "source"
  std::string destination;              ///< DataEvent "final_destination"
  std::vector<std::string> latitudes;   ///< acceptable "dx_latitude" texts
  std::vector<std::string> longitudes;  ///< acceptable "dx_longitude" texts
  bool relayed = false;                 ///< the position is refused as third party
};

// The ambiguous position 4903.  N/07201.  W, with each pair of blanks
// filled by one digit from 0 to 8.
const std::vector<std::string> AMBIGUOUS_LATITUDES = {
    "49.05",   "49.051833333333335", "49.053666666666665",
    "49.0555", "49.05733333333333",  "49.05916666666667",
    "49.061",  "49.06283333333333",  "49.06466666666667"};
const std::vector<std::string> AMBIGUOUS_LONGITUDES = {
    "-72.01666666666667", "-72.0185", "-72.02033333333334",
    "-72.02216666666666", "-72.024",  "-72.02583333333334",
    "-72.02766666666666", "-72.0295", "-72.03133333333334"};

const std::vector<Expected> EXPECTED = {
    {"N0CALL-9>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-Test beacon",
     "N0CALL-9>APRS,WIDE1-1,WIDE2-1 <UI>",
     "!4903.50N/07201.75W-Test beacon",
     "N0CALL-9",
     "APRS,WIDE1-1,WIDE2-1",
     {"49.05833333333333"},
     {"-72.02916666666667"}},
    {"N1ABC-7>APRS,WIDE2-1:!4903.  N/07201.  W>Ambiguous mobile", "N1ABC-7>APRS,WIDE2-1 <UI>",
     "!4903.  N/07201.  W>Ambiguous mobile", "N1ABC-7", "APRS,WIDE2-1", AMBIGUOUS_LATITUDES,
     AMBIGUOUS_LONGITUDES},
    {"N2DEF-5>APRS:@092345z3345.12S/15112.34E_Timestamped weather",
     "N2DEF-5>APRS <UI>",
     "@092345z3345.12S/15112.34E_Timestamped weather",
     "N2DEF-5",
     "APRS",
     {"-33.752"},
     {"151.20566666666667"}},
    {"N3GHI>APRS:=4124.55n/08151.22w-lower case hemispheres",
     "N3GHI>APRS <UI>",
     "=4124.55n/08151.22w-lower case hemispheres",
     "N3GHI",
     "APRS",
     {"41.409166666666664"},
     {"-81.85366666666667"}},
    {"N4JKL>APRS::N0CALL-9 :Hello from the demo{17",
     "N4JKL>APRS <UI>",
     ":N0CALL-9 :Hello from the demo{17",
     "N4JKL",
     "APRS",
     {""},
     {""}},
    // No position of its own: the event carries the one heard from N0CALL-9 before.
    {"N0CALL-9>APRS:>Status: on the air",
     "N0CALL-9>APRS <UI>",
     ">Status: on the air",
     "N0CALL-9",
     "APRS",
     {"49.05833333333333"},
     {"-72.02916666666667"}},
    {"N5MNO>APRS,WIDE1-1:}W1XYZ-2>APRS,TCPIP,N5MNO*:!4237.14N/07120.83W#Relayed igate",
     "N5MNO>APRS,WIDE1-1 <UI>",
     "}W1XYZ-2>APRS,TCPIP,N5MNO*:!4237.14N/07120.83W#Relayed igate",
     "N5MNO",
     "APRS,WIDE1-1",
     {""},
     {""},
     true},
    {"N6PQR>BEACON:Plain UI frame, not APRS",
     "N6PQR>BEACON <UI>",
     "Plain UI frame, not APRS",
     "N6PQR",
     "BEACON",
     {""},
     {""}},
};

const char* REFUSAL = "Dropping location, looks like 3rd party";

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// framescout's datagrams as they arrive at a UdpSink.
struct UdpListener {
  UdpSink sink;
  std::vector<std::string> datagrams;

  // Takes every datagram that arrives within `wait`.
  void drain(std::chrono::milliseconds wait) {
    while (auto d = receive_datagram(sink, wait)) {
      datagrams.push_back(*d);
      wait = 0ms;
    }
  }
};

// Counts the reports of `e` in framescout's output: a report line with the
// time of day, then the information line, then, for a relayed position, the
// refusal. Returns the count, with `problem` set when a report is malformed.
size_t reports_of(const std::string& out, const Expected& e, std::string& problem) {
  static const std::regex TIME("^\\d\\d:\\d\\d:\\d\\d $");
  auto lines = split_lines(out);
  size_t seen = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() != 9 + e.report.size() || !line.ends_with(e.report)) continue;
    if (!std::regex_match(line.substr(0, 9), TIME)) problem = "bad time in: " + line;
    if (i + 1 >= lines.size()) break;  // the information line is still on its way
    if (lines[i + 1] != e.info) problem = "after " + line + " came " + lines[i + 1];
    if (e.relayed && (i + 2 >= lines.size() || lines[i + 2] != REFUSAL)) {
      if (i + 2 >= lines.size()) break;
      problem = "no refusal after " + line;
    }
    ++seen;
  }
  return seen;
}

// The data events of `e` among `events`.
std::vector<json> events_of(const std::vector<json>& events, const Expected& e) {
  std::vector<json> found;
  for (const auto& ev : events)
    if (ev.value("source", "") == e.source &&
        ev.value("text", "").find(e.info) != std::string::npos)
      found.push_back(ev);
  return found;
}

bool everything_seen(Process& scout, UdpListener& udp, size_t times) {
  std::string problem;
  std::vector<json> events;
  for (const auto& d : udp.datagrams) events.push_back(json::parse(d, nullptr, false));
  return std::all_of(EXPECTED.begin(), EXPECTED.end(), [&](const Expected& e) {
    return reports_of(scout.out, e, problem) >= times && events_of(events, e).size() >= times;
  });
}

// Waits (bounded) until framescout has reported every packet `times` times.
void wait_for_every_packet(Process& scout, UdpListener& udp, size_t times) {
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!everything_seen(scout, udp, times) && std::chrono::steady_clock::now() < deadline) {
    pump_process(scout, 200ms);
    udp.drain(0ms);
  }
  pump_process(scout, 300ms);  // anything late that should not be there
  udp.drain(100ms);
}

void check_every_packet(const Process& scout, const UdpListener& udp, size_t times) {
  std::vector<json> events;
  for (const auto& d : udp.datagrams) {
    json ev = json::parse(d, nullptr, false);
    ASSERT_FALSE(ev.is_discarded()) << "not JSON: " << d;
    if (ev.value("type", "") == "data") events.push_back(ev);
  }
  for (const auto& e : EXPECTED) {
    SCOPED_TRACE(e.packet);
    std::string problem;
    EXPECT_EQ(reports_of(scout.out, e, problem), times) << scout.out;
    EXPECT_EQ(problem, "");
    auto found = events_of(events, e);
    ASSERT_EQ(found.size(), times);
    for (const auto& ev : found) {
      EXPECT_EQ(ev["final_destination"], e.destination);
      EXPECT_EQ(ev["summary"], "UI");
      EXPECT_EQ(ev["freq"], 14105000);
      EXPECT_TRUE(ev["spotter"].is_null());
      ASSERT_TRUE(ev["dx_latitude"].is_string() && ev["dx_longitude"].is_string()) << ev;
      EXPECT_NE(std::find(e.latitudes.begin(), e.latitudes.end(), ev["dx_latitude"]),
                e.latitudes.end())
          << ev;
      EXPECT_NE(std::find(e.longitudes.begin(), e.longitudes.end(), ev["dx_longitude"]),
                e.longitudes.end())
          << ev;
    }
  }
  EXPECT_EQ(count_of(scout.out, REFUSAL), times);
  EXPECT_EQ(events.size(), EXPECTED.size() * times) << "events for frames not in the list";
}

// Direwolf needs up to about a second after an AGWPE client connects before
// it passes frames on; frames decoded in that moment never reach framescout.
void let_direwolf_take_the_request() {
  std::this_thread::sleep_for(1500ms);
}

// Stops a process however the test ends.
struct StopOnExit {
  Process& process;
  ~StopOnExit() { stop_process(process); }
};

struct DirewolfPipeline : ::testing::Test {
  HarnessTempDir tmp;
  std::string wav = tmp.path + "/packets.wav";
  DirewolfEngine engine;

  void SetUp() override {
    auto list = read_packet_list(direwolf_harness_dir() + "/packets.txt");
    ASSERT_EQ(list.size(), EXPECTED.size());
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], EXPECTED[i].packet);
    auto made = make_packet_audio(direwolf_harness_dir() + "/packets.txt", wav);
    ASSERT_TRUE(made) << made.error();
    auto started = start_direwolf(tmp.path);
    ASSERT_TRUE(started) << started.error();
    engine = std::move(*started);
  }
  void TearDown() override { stop_process(engine.process); }
};

TEST_F(DirewolfPipeline, FramescoutReportsEveryPacketAndReconnects) {
  UdpListener udp;
  Process scout =
      start_process({framescout_binary(), "--ip", "127.0.0.1", "--port",
                     std::to_string(engine.agw_port), "--uport", std::to_string(udp.sink.port)});
  StopOnExit stop_scout{scout};
  ASSERT_TRUE(wait_stdout(scout, "Sent monitor command on channel 0. Waiting for frames...", 5s))
      << scout.out << scout.err;

  let_direwolf_take_the_request();
  auto played = play_audio(engine, wav);
  ASSERT_TRUE(played) << played.error();
  wait_for_every_packet(scout, udp, 1);
  check_every_packet(scout, udp, 1);
  pump_process(engine.process, 100ms);
  ASSERT_FALSE(HasFailure()) << "Direwolf said:\n" << engine.process.out;

  // A second connection: Direwolf goes away and comes back on the same port.
  auto restarted = restart_direwolf(engine);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(wait_stdout(scout, "Connection closed by server.", 5s)) << scout.out;
  ASSERT_TRUE(
      wait_stdout(scout, "Sent monitor command on channel 0. Waiting for frames...", 15s, 2))
      << scout.out << scout.err;
  EXPECT_GE(count_of(scout.out, "Disconnected. Reconnecting in 5000 ms..."), 1u);

  let_direwolf_take_the_request();
  played = play_audio(engine, wav);
  ASSERT_TRUE(played) << played.error();
  wait_for_every_packet(scout, udp, 2);
  check_every_packet(scout, udp, 2);
  EXPECT_EQ(count_of(udp.datagrams.front(), "\"type\":\"status\""), 1u);
  stop_process(scout);
  EXPECT_EQ(scout.err, "");
}

}  // namespace
