#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "common/console.h"
#include "fixtures/agwpe_bytes.h"
#include "fixtures/capture.h"
#include "fixtures/fake_engine.h"
#include "fixtures/http_server.h"
#include "fixtures/loopback.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "report/json_events.h"
#include "report/spot.h"

namespace {

using namespace std::chrono_literals;

/// Runs `step` with standard output lines captured into a temporary file and
/// returns them.
template <typename Step>
std::vector<std::string> captured_lines(Step step) {
  CapturedConsole captured;
  step(captured.console);
  std::string text = captured.out();
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Call signs whose texts outlive every frame that views them.
const std::string N0CALL_9 = "N0CALL-9";
const std::string N0CALL_7 = "N0CALL-7";

MonitorFrame ui_frame(std::string_view call_from = N0CALL_9) {
  MonitorFrame frame;
  frame.call_from = call_from;
  auto dash = call_from.find('-');
  frame.call = call_from.substr(0, dash);
  if (dash != std::string::npos) frame.ssid = call_from.substr(dash + 1);
  frame.call_to = "APRS";
  frame.path = "APRS";
  frame.text = " 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=19 >\r!4903.50N/07201.75W-\r";
  frame.frame_type = "UI";
  return frame;
}

Cli spot_cli(const std::string& url) {
  Cli cli;
  cli.heardmap = true;
  cli.heardmap_alt = url;
  return cli;
}

std::vector<std::string> spot_lines(const Cli& cli, const MonitorFrame& frame,
                                    const PositionTexts& position = {}) {
  return captured_lines([&](Console& console) { spot_step(cli, frame, position, console); });
}

TEST(SpotStep, OnlyUnfilteredUiFramesWithHeardmapArePosted) {
  TestHttpServer server;
  Cli cli = spot_cli(server.url());

  for (const char* type : {"I R1 S2", "RR R3", "SABM", "UA", "DM", "DISC", "", "ui", "UI "}) {
    MonitorFrame frame = ui_frame();
    frame.frame_type = type;
    EXPECT_TRUE(spot_lines(cli, frame).empty()) << '"' << type << '"';
  }
  Cli off = cli;
  off.heardmap = false;
  off.filter = {"N0CALL-9"};
  EXPECT_TRUE(spot_lines(off, ui_frame()).empty());
  EXPECT_TRUE(server.requests().empty());

  Cli filtered = cli;
  filtered.filter = {"N0CALL-7", "N0CALL-9"};
  EXPECT_EQ(spot_lines(filtered, ui_frame()),
            std::vector<std::string>{R"(Filter ["N0CALL-7", "N0CALL-9"] applied, not spotted)"});
  EXPECT_TRUE(server.requests().empty());

  // Whole call sign, exact bytes: none of these entries matches N0CALL-7.
  Cli near_misses = cli;
  near_misses.filter = {"N0CALL", "n0call-7", " N0CALL-7", "N0CALL-7 "};
  EXPECT_EQ(spot_lines(near_misses, ui_frame(N0CALL_7)).size(), 2u);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SpotStep, FilterLineEscapesQuoteAndBackslash) {
  EXPECT_EQ(filter_line({"A\"B", "C\\D", ""}),
            R"(Filter ["A\"B", "C\\D", ""] applied, not spotted)");
  EXPECT_EQ(filter_line({}), "Filter [] applied, not spotted");
}

TEST(PostSpot, SendsExactBodyWithOnlyContentTypeAdded) {
  TestHttpServer server;
  Cli cli = spot_cli(server.url());
  cli.my_call = "N0CALL";
  cli.my_lat = 45;
  MonitorFrame frame = ui_frame();
  // A body over 1 MB would make curl ask for "Expect: 100-continue".
  const std::string long_text = std::string(frame.text) + std::string(1100000, 'z');
  frame.text = long_text;
  const PositionTexts position{"49.05833333333333", "-72.02916666666667"};

  auto lines = spot_lines(cli, frame, position);
  ASSERT_EQ(lines.size(), 2u);
  const std::string sent_prefix = "sent to " + server.url() + " = ";
  ASSERT_EQ(lines[0].rfind(sent_prefix, 0), 0u) << lines[0];
  const std::string sent_body = lines[0].substr(sent_prefix.size());
  EXPECT_EQ(lines[1].rfind("res = response from " + server.url() + ": status 200, headers [", 0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find(R"("Content-Type: text/plain")"), std::string::npos) << lines[1];

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v1/spot");
  EXPECT_EQ(header_value(request, "Content-Type"), "application/json");
  EXPECT_FALSE(header_value(request, "Expect"));
  EXPECT_EQ(request.body, sent_body);

  auto time = nlohmann::json::parse(request.body).at("time").get<int64_t>();
  EXPECT_LE(std::abs(time - unix_seconds_now()), 2);
  EXPECT_EQ(request.body, spot_report_json(cli, frame, position, time));
}

TEST(PostSpot, ErrorStatusIsAResponseAndNotRetried) {
  TestHttpServer server({.status = 500});
  auto lines = spot_lines(spot_cli(server.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("res = response from " + server.url() + ": status 500, ", 0), 0u)
      << lines[1];
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(PostSpot, RedirectsAreFollowedOverHttpOnly) {
  TestHttpServer target;
  TestHttpServer redirecting(
      {.behaviour = HttpBehaviour::REDIRECT, .redirect_to = target.url("/final")});
  auto lines = spot_lines(spot_cli(redirecting.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("res = response from " + target.url("/final") + ": status 200", 0), 0u)
      << lines[1];
  EXPECT_EQ(target.requests().size(), 1u);

  TestHttpServer to_file(
      {.behaviour = HttpBehaviour::REDIRECT, .redirect_to = "file:///etc/passwd"});
  lines = spot_lines(spot_cli(to_file.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("res = failed: unsupported scheme, ", 0), 0u) << lines[1];
}

/// A TCP port on 127.0.0.1 that is bound but not listening, so connecting is
/// refused; closed on destruction.
struct RefusingPort {
  RefusingPort() : fd(bind_loopback(SOCK_STREAM)), port(bound_port(fd)) {}
  ~RefusingPort() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

TEST(PostSpot, FailuresAreReportedOnOneLine) {
  TestHttpServer tls_server({.tls = true});
  RefusingPort refusing;
  struct Case {
    std::string url;
    std::string kind;
  };
  const Case cases[] = {
      {"not a url", "invalid URL"},
      {"127.0.0.1/api/v1/spot", "invalid URL"},
      {"file:///etc/passwd", "unsupported scheme"},
      {"ftp://127.0.0.1/", "unsupported scheme"},
      {"http://127.0.0.1:" + std::to_string(refusing.port) + "/", "connect"},
      // Self-signed: refused because the certificate is verified.
      {tls_server.url(), "TLS"},
  };
  for (const auto& c : cases) {
    auto lines = spot_lines(spot_cli(c.url), ui_frame());
    ASSERT_EQ(lines.size(), 2u) << c.url;
    EXPECT_EQ(lines[0].rfind("sent to " + c.url + " = {\"comment\":", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("res = failed: " + c.kind + ", url ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", cause: "), std::string::npos) << lines[1];
  }
  EXPECT_TRUE(tls_server.requests().empty());
}

TEST(PostSpot, RemoteHeadersAreBoundedAndEscaped) {
  TestHttpServer server({.behaviour = HttpBehaviour::HUGE_HEADERS});
  auto lines = spot_lines(spot_cli(server.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  const std::string& res = lines[1];
  EXPECT_EQ(res.rfind("res = response from " + server.url() + ": status 200, headers [", 0), 0u)
      << res.substr(0, 300);
  EXPECT_LT(res.size(), 10000u);
  EXPECT_EQ(res.find('\x1b'), std::string::npos);
  EXPECT_NE(res.find(R"("X-Evil: a\x1b[31mred")"), std::string::npos) << res.substr(0, 300);
  EXPECT_EQ(res.substr(res.size() - 6), ", ...]");
}

TEST(PostSpot, BodyIsNotRead) {
  // The body never ends: only stopping at the head gives a response here
  // instead of a time-out.
  TestHttpServer server({.behaviour = HttpBehaviour::ENDLESS_BODY, .status = 201});
  auto lines = spot_lines(spot_cli(server.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("res = response from " + server.url() + ": status 201, ", 0), 0u)
      << lines[1];
}

// ---- The real program against a fake engine, a UDP sink and a test server.

using nlohmann::json;

std::vector<std::string> program_args(const FakeEngine& engine,
                                      std::initializer_list<std::string> extra) {
  std::vector<std::string> args{framescout_binary(), "--ip", "127.0.0.1", "--port",
                                engine.port_text()};
  args.insert(args.end(), extra);
  return args;
}

MonitorFields beacon(const std::string& call_from, const std::string& info) {
  MonitorFields fields;
  fields.call_from = call_from;
  fields.info = info;
  return fields;
}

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

TEST(UdpEvents, Ipv6TargetEndsStartUp) {
  FakeEngine engine;
  auto r = run_process(program_args(engine, {"--uip", "::1", "--uport", "40000"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "UDP client started at ::1:40000\n");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("(os error "), std::string::npos) << r.err;
  EXPECT_EQ(engine.connection_count(), 0u);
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
std::vector<std::string> with_four_descriptors(std::vector<std::string> args) {
  std::vector<std::string> wrapped{
      "/bin/bash", "-c",
      R"(export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"; )"
      R"(for fd in /proc/$$/fd/*; do fd=${fd##*/}; )"
      R"(if [ "$fd" -gt 2 ]; then eval "exec $fd>&-"; fi; done; ulimit -n 4; exec "$@")",
      "framescout"};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return wrapped;
}

TEST(UdpEvents, DisabledPortOpensNoSocketAtAll) {
  // Any UDP socket beside the engine connection would end the program with
  // status 101.
  FakeEngine engine = engine_sending({WITH_POSITION, OTHER_SOURCE});
  Process p = start_process(with_four_descriptors(program_args(engine, {"--uport", "55555"})));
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
      with_four_descriptors(program_args(engine, {"--uport", std::to_string(sink.port)})));
  pump_process(p, 10s);
  ASSERT_TRUE(p.exited) << p.out << p.err;
  EXPECT_EQ(p.exit_code, 101) << p.err;
  EXPECT_NE(p.err.find("REASON: Too many open files (os error 24)"), std::string::npos) << p.err;
  stop_process(p);
}

TEST(SpotsEndToEnd, UiFramesArePostedBeforeTheirDatagram) {
  UdpSink sink;
  TestHttpServer server({.delay = 500ms});
  FakeEngine engine = engine_sending({WITH_POSITION, sabm(), OTHER_SOURCE});
  Process p = start_process(
      program_args(engine, {"--uport", std::to_string(sink.port), "--heardmap", "--heardmap-alt",
                            server.url(), "--my-call", "N0CALL", "--filter", "N0CALL-7"}));
  ASSERT_EQ(next_event(sink).value("type", ""), "status");

  json first = next_event(sink);
  const auto datagram_time = std::chrono::steady_clock::now();
  ASSERT_EQ(first.value("source", ""), "N0CALL-9") << p.out << p.err;
  json second = next_event(sink), third = next_event(sink);
  EXPECT_EQ(second.value("summary", ""), "SABM");
  EXPECT_EQ(third.value("source", ""), "N0CALL-7");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_LT(requests[0].arrived, datagram_time);
  // The datagram waited for the answer.
  EXPECT_GE(datagram_time - requests[0].arrived, 400ms);
  EXPECT_EQ(header_value(requests[0], "Content-Type"), "application/json");
  json body = json::parse(requests[0].body);
  EXPECT_EQ(body["dx_call"], "N0CALL");
  EXPECT_EQ(body["dx_ssid"], "9");
  EXPECT_EQ(body["de_call"], "N0CALL");
  EXPECT_EQ(body["dx_latitude"], "49.05833333333333");
  EXPECT_EQ(body["comment"], kept_text(WITH_POSITION));

  ASSERT_TRUE(wait_stdout(p, "applied, not spotted", 5s)) << p.out;
  EXPECT_EQ(count_of(p.out, "sent to " + server.url() + " = " + requests[0].body + "\n"), 1u)
      << p.out;
  EXPECT_EQ(count_of(p.out, "res = response from " + server.url() + ": status 200"), 1u);
  EXPECT_EQ(count_of(p.out, "Filter [\"N0CALL-7\"] applied, not spotted\n"), 1u);
  stop_process(p);
}

TEST(SpotsEndToEnd, FailedSpotsAreReportedAndTheProgramGoesOn) {
  UdpSink sink;
  FakeEngine engine = engine_sending({WITH_POSITION, WITH_POSITION});
  Process p = start_process(program_args(
      engine, {"--uport", std::to_string(sink.port), "--heardmap", "--heardmap-alt", "not a url"}));
  ASSERT_EQ(next_event(sink).value("type", ""), "status");
  EXPECT_EQ(next_event(sink).value("type", ""), "data");
  EXPECT_EQ(next_event(sink).value("type", ""), "data");
  ASSERT_TRUE(wait_stdout(p, "res = failed: invalid URL, url not a url, cause: ", 5s, 2)) << p.out;
  EXPECT_EQ(count_of(p.out, "sent to not a url = {"), 2u);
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
  ASSERT_TRUE(server.wait_requests(1, 5s));
  const auto asked = std::chrono::steady_clock::now();
  json event = next_event(sink, 40s);
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(event.value("type", ""), "data");
  EXPECT_GE(waited, 28s);
  EXPECT_LE(waited, 35s);
  ASSERT_TRUE(wait_stdout(p, "res = failed: time-out, url " + server.url(), 2s)) << p.out;
  stop_process(p);
}

}  // namespace
