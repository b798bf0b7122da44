#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/http_server.h"
#include "fixtures/metrics_fetch.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "frame/json_events.h"

namespace {

using namespace std::chrono_literals;

using nlohmann::json;

const MonitorFields WITH_POSITION = beacon("N0CALL-9", "!4903.50N/07201.75W-Test beacon");
const MonitorFields WITHOUT_POSITION = beacon("N0CALL-9", ">status text, no position");
const MonitorFields OTHER_SOURCE = beacon("N0CALL-7", ">another station");

MonitorFields sabm() {
  MonitorFields fields = beacon("N0CALL-9", "");
  fields.frame = "SABM P=1";
  fields.via = "";
  return fields;
}

FakeEngine engine_sending(std::initializer_list<MonitorFields> beacons) {
  std::vector<uint8_t> bytes;
  for (const auto& fields : beacons) {
    auto frame = monitor_frame(fields);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return FakeEngine({{wait_request(), send_chunk(bytes), hold()}});
}

/// The monitor text as the program keeps it: printable bytes only (the NUL
/// goes).
std::string kept_text(const MonitorFields& fields) {
  std::string text = monitor_text(fields);
  text.pop_back();
  return text;
}

json next_event(UdpSink& sink, std::chrono::milliseconds timeout = 5s) {
  auto datagram = receive_datagram(sink, timeout);
  if (!datagram) return json();
  json event = json::parse(*datagram);
  // Compact with keys in byte order: re-dumping gives the same bytes.
  EXPECT_EQ(event.dump(), *datagram);
  return event;
}

TEST(UdpEvents, StatusDatagramAtStartUp) {
  UdpSink sink;
  FakeEngine engine;
  Process p = start_process(program_args(engine, {"--uport", std::to_string(sink.port)}));
  auto datagram = receive_datagram(sink, 5s);
  ASSERT_TRUE(datagram);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      *datagram, m,
      std::regex(R"(\{"text":"UDP client connected","timestamp":(\d+),"type":"status"\})")))
      << *datagram;
  EXPECT_LE(std::abs(std::stoll(m[1]) - unix_seconds_now()), 2);
  ASSERT_TRUE(wait_stdout(p, "\n", 5s));
  EXPECT_EQ(p.out.substr(0, p.out.find('\n')),
            "UDP client started at 127.0.0.1:" + std::to_string(sink.port));
  stop_process(p);
}

// A listener on IPv6 gets the status and the data events as one on IPv4
// does: the socket is opened in the destination's family.
TEST(UdpEvents, Ipv6ListenerGetsTheEvents) {
  UdpSink sink(true);
  FakeEngine engine = engine_sending({WITH_POSITION});
  Process p =
      start_process(program_args(engine, {"--uip", "::1", "--uport", std::to_string(sink.port)}));
  EXPECT_EQ(next_event(sink).value("type", ""), "status") << p.out << p.err;
  const json data = next_event(sink);
  EXPECT_EQ(data.value("type", ""), "data") << p.out << p.err;
  EXPECT_EQ(data.value("text", ""), kept_text(WITH_POSITION));
  ASSERT_TRUE(wait_stdout(p, "\n", 5s));
  EXPECT_TRUE(p.out.starts_with("UDP client started at ::1:" + std::to_string(sink.port) + "\n"))
      << p.out;
  EXPECT_EQ(p.err, "");
  stop_process(p);
}

TEST(UdpEvents, DataEventsCarryTheLastPositionOfTheirSource) {
  UdpSink sink;
  FakeEngine engine = engine_sending({WITH_POSITION, WITHOUT_POSITION, OTHER_SOURCE});
  Process p = start_process(program_args(
      engine, {"--uport", std::to_string(sink.port), "--my-lat", "45", "--freq", "7"}));
  ASSERT_EQ(next_event(sink).value("type", ""), "status");

  const int64_t now = unix_seconds_now();
  json a = next_event(sink), b = next_event(sink), c = next_event(sink);
  ASSERT_TRUE(a.is_object() && b.is_object() && c.is_object()) << p.out << p.err;
  EXPECT_EQ(a.size(), 12u);
  EXPECT_EQ(a["type"], "data");
  EXPECT_EQ(a["source"], "N0CALL-9");
  EXPECT_EQ(a["summary"], "UI");
  EXPECT_EQ(a["text"], kept_text(WITH_POSITION));
  EXPECT_EQ(a["freq"], 7);
  EXPECT_EQ(a["spotter"], nullptr);
  EXPECT_EQ(a["spotter_latitude"].dump(), "45.0");
  EXPECT_EQ(a["spotter_longitude"], nullptr);
  EXPECT_LE(std::abs(a["timestamp"].get<int64_t>() - now), 2);
  for (const json& event : {a, b}) {
    EXPECT_EQ(event["dx_latitude"], "49.05833333333333");
    EXPECT_EQ(event["dx_longitude"], "-72.02916666666667");
  }
  EXPECT_EQ(b["text"], kept_text(WITHOUT_POSITION));
  EXPECT_EQ(c["source"], "N0CALL-7");
  EXPECT_EQ(c["dx_latitude"], "");
  EXPECT_EQ(c["dx_longitude"], "");
  stop_process(p);
}

/// The program under a shell that closes every inherited descriptor above 2
/// (a test runner may leak some) and lowers the descriptor limit to 4: room
/// for the start-up socket and then the engine connection, none for a UDP
/// socket beside it.
/// In a sanitizer build the leak check at exit needs descriptors of its own,
/// so it is switched off there.
std::vector<std::string> with_five_descriptors(std::vector<std::string> args) {
  std::vector<std::string> wrapped{
      "/bin/bash", "-c",
      R"(export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"; )"
      R"(for fd in /proc/$$/fd/*; do fd=${fd##*/}; )"
      R"(if [ "$fd" -gt 2 ]; then eval "exec $fd>&-"; fi; done; ulimit -n 5; exec "$@")",
      "framescout"};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return wrapped;
}

TEST(UdpEvents, DisabledPortOpensNoSocketAtAll) {
  // Any UDP socket beside the engine connection would end the program with
  // status 101.
  FakeEngine engine = engine_sending({WITH_POSITION, OTHER_SOURCE});
  Process p = start_process(with_five_descriptors(program_args(engine, {"--uport", "55555"})));
  ASSERT_TRUE(wait_stdout(p, "N0CALL-7", 5s)) << p.out << p.err;
  pump_process(p, 300ms);
  EXPECT_FALSE(p.exited) << p.err;
  EXPECT_EQ(p.out.find("UDP client started"), std::string::npos);
  stop_process(p);
}

TEST(UdpEvents, SocketThatCannotBeOpenedEndsWith101) {
  UdpSink sink;
  FakeEngine engine = engine_sending({WITH_POSITION});
  // The start-up socket is closed before the engine connection takes its
  // place; the frame's socket then finds no free descriptor.
  Process p = start_process(
      with_five_descriptors(program_args(engine, {"--uport", std::to_string(sink.port)})));
  pump_process(p, 10s);
  ASSERT_TRUE(p.exited) << p.out << p.err;
  EXPECT_EQ(p.exit_code, 101) << p.err;
  EXPECT_NE(p.err.find("REASON: Too many open files (os error 24)"), std::string::npos) << p.err;
  stop_process(p);
}

TEST(SpotsEndToEnd, EventsAndListingsDoNotWaitForSpots) {
  UdpSink sink;
  TestHttpServer server({.delay = 2s});
  FakeEngine engine = engine_sending({WITH_POSITION, sabm(), OTHER_SOURCE, WITH_POSITION});
  Process p = start_process(
      program_args(engine, {"--uport", std::to_string(sink.port), "--heardmap", "--heardmap-alt",
                            server.url(), "--my-call", "N0CALL", "--filter", "N0CALL-7"}));
  ASSERT_EQ(next_event(sink).value("type", ""), "status");

  json first = next_event(sink);
  const auto first_time = std::chrono::steady_clock::now();
  ASSERT_EQ(first.value("source", ""), "N0CALL-9") << p.out << p.err;
  json second = next_event(sink), third = next_event(sink), fourth = next_event(sink);
  EXPECT_EQ(second.value("summary", ""), "SABM");
  EXPECT_EQ(third.value("source", ""), "N0CALL-7");
  EXPECT_EQ(fourth.value("source", ""), "N0CALL-9");
  // All four came while the first spot waited for its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - first_time, 1s);
  ASSERT_TRUE(server.wait_requests(1, 5s));
  ASSERT_TRUE(wait_stdout(p, "res = response from", 10s, 2)) << p.out;

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // One at a time: the second spot was asked for once the first was answered.
  EXPECT_GE(requests[1].arrived - requests[0].arrived, 1900ms);
  EXPECT_EQ(header_value(requests[0], "Content-Type"), "application/json");
  json body = json::parse(requests[0].body);
  EXPECT_EQ(body["dx_call"], "N0CALL");
  EXPECT_EQ(body["dx_ssid"], "9");
  EXPECT_EQ(body["de_call"], "N0CALL");
  EXPECT_EQ(body["dx_latitude"], "49.05833333333333");
  EXPECT_EQ(body["comment"], kept_text(WITH_POSITION));

  // The listing came first, the filter line at its frame, the outcome lines
  // when each request ended, in frame order.
  const size_t filtered = p.out.find("Filter [\"N0CALL-7\"] applied, not spotted\n");
  const size_t sent = p.out.find("sent to " + server.url() + " = " + requests[0].body + "\n");
  ASSERT_NE(filtered, std::string::npos) << p.out;
  ASSERT_NE(sent, std::string::npos) << p.out;
  EXPECT_LT(filtered, sent);
  EXPECT_LT(p.out.rfind("N0CALL-9>"), sent) << p.out;
  EXPECT_EQ(count_of(p.out, "res = response from " + server.url() + ": status 200"), 2u);
  EXPECT_EQ(count_of(p.out, "Filter [\"N0CALL-7\"] applied, not spotted\n"), 1u);
  stop_process(p);
}

TEST(SpotsEndToEnd, FailedSpotsAreReportedAndTheProgramGoesOn) {
  UdpSink sink;
  FakeEngine engine = engine_sending({WITH_POSITION, WITH_POSITION});
  // Nothing listens on the port: each spot fails to connect.
  const std::string url = "http://127.0.0.1:" + std::to_string(free_port()) + "/spot";
  Process p = start_process(program_args(
      engine, {"--uport", std::to_string(sink.port), "--heardmap", "--heardmap-alt", url}));
  ASSERT_EQ(next_event(sink).value("type", ""), "status");
  EXPECT_EQ(next_event(sink).value("type", ""), "data");
  EXPECT_EQ(next_event(sink).value("type", ""), "data");
  ASSERT_TRUE(wait_stdout(p, "res = failed: ", 5s, 2)) << p.out;
  EXPECT_EQ(count_of(p.out, ", url " + url + ", cause: "), 2u) << p.out;
  EXPECT_EQ(count_of(p.out, "sent to " + url + " = {"), 2u);
  EXPECT_TRUE(p.err.empty()) << p.err;
  stop_process(p);
}

TEST(SpotsEndToEnd, SilentServerTimesOutAfterThirtySeconds) {
  UdpSink sink;
  TestHttpServer server({.behaviour = HttpBehaviour::HANG});
  FakeEngine engine = engine_sending({WITH_POSITION});
  Process p = start_process(program_args(engine, {"--uport", std::to_string(sink.port),
                                                  "--heardmap", "--heardmap-alt", server.url()}));
  ASSERT_EQ(next_event(sink).value("type", ""), "status");
  EXPECT_EQ(next_event(sink, 2s).value("type", ""), "data");
  ASSERT_TRUE(server.wait_requests(1, 5s));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_stdout(p, "res = failed: time-out, url " + server.url(), 40s)) << p.out;
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, 28s);
  EXPECT_LE(waited, 35s);
  stop_process(p);
}

// A spot server that takes requests and never answers: frames paced over a
// few seconds are each listed and sent as events at once, the spots wait in
// their bounded queue, and the orderly stop says how many were never sent.
TEST(SpotsEndToEnd, HangingServerHoldsUpNothingAndTheStopCountsWhatIsLeft) {
  UdpSink sink;
  TestHttpServer server({.behaviour = HttpBehaviour::HANG});
  constexpr int PACED = 20;
  EngineScript script = {wait_request()};
  for (int i = 0; i < PACED; ++i) {
    script.push_back(send_chunk(monitor_frame(beacon("N0CALL-9", "paced " + std::to_string(i)))));
    script.push_back(pause_ms(100));
  }
  // Then a burst larger than the queue: every spot beyond it drops the oldest
  // waiting one.
  std::vector<uint8_t> burst;
  constexpr int BURST = 1100;
  for (int i = 0; i < BURST; ++i) {
    auto frame = monitor_frame(beacon("N0CALL-8", "burst " + std::to_string(i)));
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  script.push_back(send_chunk(burst));
  script.push_back(hold());
  FakeEngine engine({script});
  Process p = start_process(program_args(engine, {"--uport", std::to_string(sink.port),
                                                  "--heardmap", "--heardmap-alt", server.url()}));
  StopAtEnd stop{p};
  ASSERT_EQ(next_event(sink).value("type", ""), "status");
  auto previous = std::chrono::steady_clock::now();
  for (int i = 0; i < PACED; ++i) {
    json event = next_event(sink, 2s);
    const auto now = std::chrono::steady_clock::now();
    ASSERT_TRUE(event.is_object()) << "event " << i << "\n" << p.out;
    ASSERT_EQ(event.value("type", ""), "data") << p.out;
    // The engine paces frames 100 ms apart; an event held up by a spot would
    // come later.
    if (i > 0) {
      EXPECT_LT(now - previous, 150ms) << "event " << i;
    }
    previous = now;
  }
  // The burst's datagrams come faster than a test socket's buffer takes
  // them: its listing is what counts here.
  ASSERT_TRUE(wait_stdout(p, "N0CALL-8>APRS", 5s, BURST)) << p.out.substr(0, 2000);
  // One request under way, SPOT_QUEUE_LIMIT waiting, the rest dropped.
  const size_t spots = PACED + BURST;
  const size_t dropped = spots - 1 - 1000;
  ASSERT_TRUE(wait_stdout(p, "res = dropped: queue full, url " + server.url() + "\n", 5s, dropped))
      << p.out.substr(p.out.size() > 2000 ? p.out.size() - 2000 : 0);
  EXPECT_EQ(server.requests().size(), 1u);

  ::kill(p.pid, SIGTERM);
  pump_process(p, 5s);
  ASSERT_TRUE(p.exited);
  EXPECT_EQ(p.term_signal, SIGTERM);
  EXPECT_TRUE(p.out.ends_with("Stopping: 1001 spots not sent\n"))
      << p.out.substr(p.out.size() > 500 ? p.out.size() - 500 : 0);
  EXPECT_EQ(count_of(p.out, "res = dropped: queue full"), dropped);
}

// Text in other scripts: with --utf8, valid UTF-8 reaches the listing, the
// event and the spot, the listing made terminal-safe; controls and invalid
// bytes are dropped either way, and without the flag every byte outside
// ASCII, as before.
TEST(Utf8Text, KeptInTheListingEventsAndSpotsOnlyWithTheFlag) {
  const std::string greeting =
      ">Gr\xC3\xBC\xC3\x9F"
      "e aus M\xC3\xBCnchen \xE6\x9D\xB1\xE4\xBA\xAC";
  const std::string ascii = ">Gre aus Mnchen ";
  // A right-to-left override, ESC, an invalid byte and a C1 control.
  const std::string rest =
      "\t\xE2\x80\xAE"
      "rtl\x1b[2J\xFF\xC2\x85"
      "end";
  const MonitorFields sent = beacon("N0CALL-9", greeting + rest);
  struct Run {
    bool utf8;
    std::string listed, info;
  };
  const Run runs[] = {
      {true, greeting + "\t\xEF\xBF\xBDrtl[2Jend", greeting + "\t\xE2\x80\xAErtl[2Jend"},
      {false, ascii + "\trtl[2Jend", ascii + "\trtl[2Jend"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.utf8 ? "--utf8" : "without --utf8");
    UdpSink sink;
    TestHttpServer server;
    FakeEngine engine = engine_sending({sent});
    std::vector<std::string> args = program_args(
        engine,
        {"--uport", std::to_string(sink.port), "--heardmap", "--heardmap-alt", server.url()});
    if (run.utf8) args.push_back("--utf8");
    Process p = start_process(args);
    ASSERT_EQ(next_event(sink).value("type", ""), "status");
    const std::string text = kept_text(beacon("N0CALL-9", run.info));
    json event = next_event(sink);
    EXPECT_EQ(event.value("text", ""), text) << p.out << p.err;
    ASSERT_TRUE(server.wait_requests(1, 5s));
    EXPECT_EQ(json::parse(server.requests()[0].body).value("comment", ""), text);
    ASSERT_TRUE(wait_stdout(p, "res = ", 5s)) << p.out;
    stop_process(p);
    EXPECT_EQ(count_of(p.out, "<UI>\n" + run.listed + "\n"), 1u) << p.out;
    // Nothing that drives the terminal reaches it raw.
    EXPECT_EQ(p.out.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_EQ(p.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(p.err, "");
  }
}

}  // namespace
