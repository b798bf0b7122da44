// The program's one HTTP listener under clients that misbehave: a full heard
// list requested by clients that never read costs bounded memory and does
// not hold up the listing; the page, the heard list and the live events are
// served with the page's security headers, compressed when asked.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/loopback.h"
#include "fixtures/metrics_fetch.h"
#include "fixtures/process.h"
#include "gtest/gtest.h"
#include "station/heard_file.h"
#include "station/heard_list.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long MAX_GROWTH_KB = 32 * 1024;
constexpr auto MAX_LISTING_DELAY = 100ms;

// A directory of its own under the system's temporary one, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "web_test.XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A heard file of `count` stations, all with positions.
std::string full_heard_file(const TempDir& dir, std::size_t count) {
  HeardList list;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string call = "T" + std::to_string(i);
    HeardStation station{.first_heard = 1700000000,
                         .last_heard = 1700000000 + static_cast<int64_t>(i),
                         .path = "APRS,WIDE1-1",
                         .route = HeardRoute::direct,
                         .position = Position{48.0 + i * 1e-4, 11.0 + i * 1e-4}};
    station.frames[0] = i;
    restore_heard(list, {call, 0}, station);
  }
  const std::string file = (dir.path / "heard.json").string();
  EXPECT_TRUE(write_heard_file(file, list, std::nullopt));
  return file;
}

// An engine that takes the program's connection and sends frames when told.
struct Engine {
  int listener = bind_loopback(SOCK_STREAM, 0, 4, "engine");
  int connection = -1;
  ~Engine() {
    if (connection >= 0) close(connection);
    close(listener);
  }
  bool accept_within(std::chrono::milliseconds limit) {
    pollfd p{.fd = listener, .events = POLLIN};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    connection = accept(listener, nullptr, nullptr);
    return connection >= 0;
  }
  void send_frame(const std::string& call) {
    const auto bytes = monitor_frame(beacon(call, "hello"));
    (void)!::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
};

// A client that asks for `path` and never reads the answer.
int stalled_request(uint16_t port, const std::string& path, bool gzip) {
  const int fd = connect_loopback(port);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n" +
                              (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

struct Scout {
  TempDir dir;
  Engine engine;
  uint16_t port = free_port();
  Process process;

  explicit Scout(std::size_t stations) {
    const std::string file = full_heard_file(dir, stations);
    process = start_process({framescout_binary(), "--ip", "127.0.0.1", "--port",
                             std::to_string(bound_port(engine.listener)), "--heard", file, "--http",
                             std::to_string(port)});
  }
  ~Scout() { stop_process(process); }
};

// What /events sends while the engine hands on a frame from `call`, up to
// the station event.
std::string events_of_frame(Scout& scout, const std::string& call) {
  std::string events;
  httplib::Client live("127.0.0.1", scout.port);
  live.set_read_timeout(5);
  auto streamed = std::async(std::launch::async, [&] {
    return live.Get("/events", [&](const char* data, size_t n) {
      events.append(data, n);
      return events.find("event: station") == std::string::npos;
    });
  });
  std::this_thread::sleep_for(300ms);
  scout.engine.send_frame(call);
  streamed.wait_for(5s);
  return events;
}

// 16 clients that ask for a full heard list and never read add at most
// 32 MiB to the program, the listing goes on within 100 ms of each frame,
// and the clients are closed at the idle time-out.
TEST(Web, ClientsThatNeverReadCostBoundedMemoryAndHoldUpNothing) {
  Scout scout(MAX_HEARD_STATIONS);
  ASSERT_TRUE(scout.engine.accept_within(10s));
  ASSERT_TRUE(wait_stdout(scout.process, "Serving the page at", 10s)) << scout.process.err;
  auto status = http_get(scout.port, "/status.json");
  ASSERT_TRUE(status && *status);
  EXPECT_NE((*status)->body.find("\"stations\":65536"), std::string::npos) << (*status)->body;
  const long before = status_kb(scout.process.pid, "VmRSS");

  std::vector<int> stalled;
  for (int i = 0; i < 16; ++i) stalled.push_back(stalled_request(scout.port, "/heard.json", i % 2));
  pump_process(scout.process, 1500ms, [](const Process&) { return false; });
  const long after = status_kb(scout.process.pid, "VmRSS");
#ifndef __SANITIZE_ADDRESS__
  // A sanitizer's shadow memory and quarantine say nothing of the bound.
  EXPECT_LE(after - before, MAX_GROWTH_KB) << before << " kB before, " << after << " kB after";
#else
  (void)after;
#endif

  auto worst = Clock::duration::zero();
  for (int i = 0; i < 10; ++i) {
    const std::string call = "LATE" + std::to_string(i);
    const auto sent = Clock::now();
    scout.engine.send_frame(call);
    ASSERT_TRUE(wait_stdout(scout.process, call, 2s));
    worst = std::max(worst, Clock::now() - sent);
  }
  EXPECT_LE(worst, MAX_LISTING_DELAY) << std::chrono::duration<double, std::milli>(worst).count();

  // Past the 10 s time-out each stalled client finds its connection closed
  // once it reads what was sent to it.
  pump_process(scout.process, 11s, [](const Process&) { return false; });
  for (const int fd : stalled) {
    timeval limit{.tv_sec = 2, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[65536];
    ssize_t n = 0;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << n << " " << errno;
    close(fd);
  }
  auto fine = http_get(scout.port, "/metrics");
  ASSERT_TRUE(fine && *fine);
  EXPECT_EQ((*fine)->status, 200);
}

// The page and its data carry the security headers; the heard list comes
// whole, gzip-compressed when asked; the live events stream.
TEST(Web, ServesThePageTheHeardListAndTheEvents) {
  Scout scout(300);
  ASSERT_TRUE(scout.engine.accept_within(10s));
  ASSERT_TRUE(wait_stdout(scout.process, "Serving the page at", 10s)) << scout.process.err;
  httplib::Client client("127.0.0.1", scout.port);
  client.set_read_timeout(5);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);

  for (const bool gzip : {false, true}) {
    client.set_decompress(true);
    httplib::Headers headers;
    if (gzip) headers = {{"Accept-Encoding", "gzip"}};
    auto heard = client.Get("/heard.json", headers);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->get_header_value("Content-Encoding"), gzip ? "gzip" : "");
    std::size_t stations = 0;
    EXPECT_TRUE(read_heard_json(heard->body, [&](HeardRecord&&) { ++stations; }));
    EXPECT_EQ(stations, 300u);
  }

  const std::string events = events_of_frame(scout, "N0LIVE");
  EXPECT_NE(events.find("event: frame\ndata: {"), std::string::npos) << events;
  EXPECT_NE(events.find("\"call\":\"N0LIVE\""), std::string::npos) << events;
}

// A new station in a full heard list sends the page the station it pushed
// out (the least recently heard), so that its row goes.
TEST(Web, TellsTheStationAFullListForgets) {
  Scout scout(MAX_HEARD_STATIONS);
  ASSERT_TRUE(scout.engine.accept_within(10s));
  ASSERT_TRUE(wait_stdout(scout.process, "Serving the page at", 10s)) << scout.process.err;
  const std::string events = events_of_frame(scout, "N0NEW");
  EXPECT_NE(events.find("event: gone\ndata: {\"call\":\"T0\",\"channel\":0}\n\n"),
            std::string::npos)
      << events;
}

}  // namespace
