// The health of a run as an operator watches it: the metrics over HTTP
// (checked by promtool), the service manager's notifications, and the
// warnings about an input that hears nothing.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <httplib.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/http_server.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/loopback.h"
#include "fixtures/metrics_fetch.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The options in `more` go after the ones that point the program at the engine, so a test can add
// options without repeating the address. The result is a plain argument list because the tests
// hand it both to `start_process` and, where the run must end by itself, to `run_process`.
std::vector<std::string> scout_args(const FakeEngine& engine, std::vector<std::string> more) {
  std::vector<std::string> args = {framescout_binary(), "--ip", "127.0.0.1", "--port",
                                   engine.port_text()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<uint8_t> beacon(std::string call, int32_t port = 0) {
  return monitor_frame({.port = port, .call_from = std::move(call)});
}

TEST(Metrics, CountersMatchTheFramesAndPromtoolAcceptsThem) {
  TestHttpServer spots;
  UdpSink udp;
  FakeEngine engine({{wait_request(), send_chunk(beacon("N0CALL-9")),
                      send_chunk(beacon("N1CALL-1")), send_chunk(beacon("N2CALL")),
                      send_chunk(monitor_frame({.frame = "I R1 S2 pid=F0 Len=5", .info = "hello"})),
                      send_chunk(monitor_frame({.frame = "SABM P=1", .info = ""})),
                      send_chunk(beacon("N3CALL", 1)), hold()}});
  const uint16_t port = free_port();
  Process scout = start_process(scout_args(
      engine, {"--metrics", "127.0.0.1:" + std::to_string(port), "--heardmap", "--heardmap-alt",
               spots.url(), "--filter", "N0CALL-9", "--uport", std::to_string(udp.port)}));
  // A failing ASSERT returns from the test at once, so stopping the program cannot be left to a
  // call at the end. The guard is declared after `scout` and is therefore destroyed before it.
  StopAtEnd stop{scout};
  ASSERT_TRUE(wait_stdout(
      scout, "and metrics at http://127.0.0.1:" + std::to_string(port) + "/metrics", 5s))
      << scout.err;
  ASSERT_TRUE(spots.wait_requests(2, 10s));
  // The spot server seeing two requests does not mean that the program has already counted both
  // answers, so the metrics are awaited until the counter says 2. All checks below then use this
  // one text.
  const std::string text = metrics_with(port, "framescout_spots_total{result=\"ok\"} 2", 10s);
  // The newline at the end of each entry makes the value match as a whole: without it, a count of
  // 30 would pass for 3.
  for (const char* line : {
           "framescout_frames_total{channel=\"0\",kind=\"UI\"} 3\n",
           "framescout_frames_total{channel=\"0\",kind=\"I\"} 1\n",
           "framescout_frames_total{channel=\"0\",kind=\"S\"} 0\n",
           "framescout_frames_total{channel=\"0\",kind=\"U\"} 1\n",
           "framescout_link_up 1\n",
           "framescout_link_connects_total 1\n",
           "framescout_parse_errors_total 0\n",
           "framescout_spots_total{result=\"ok\"} 2\n",
           "framescout_spots_total{result=\"failed\"} 0\n",
           "framescout_spots_total{result=\"filtered\"} 1\n",
           "framescout_spots_total{result=\"dropped\"} 0\n",
           "framescout_spot_queue 0\n",
           "framescout_udp_events_total 5\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Nothing heard on the channel not watched, and no call sign as a label.
  EXPECT_EQ(text.find("channel=\"1\""), std::string::npos) << text;
  // All call signs of the beacons contain CALL, so one search covers them.
  EXPECT_EQ(text.find("CALL"), std::string::npos) << text;
  const auto stamp = text.find("framescout_last_frame_timestamp_seconds{channel=\"0\"} ");
  ASSERT_NE(stamp, std::string::npos) << text;
  // The search for the brace starts at the series found above, and the 2 skips the brace and the
  // space after it. `strtod` then stops by itself at the end of the line.
  const double seconds = std::strtod(text.c_str() + text.find('}', stamp) + 2, nullptr);
  EXPECT_NEAR(seconds, static_cast<double>(std::time(nullptr)), 60);
  EXPECT_EQ(promtool_complaints(text), "");

  // The heard list is not turned on in this run. Its path answers 404 like an unknown one, but
  // with a body that says why.
  auto heard = http_get(port, "/heard.json");
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)->status, 404);
  EXPECT_EQ((*heard)->body, "heard list off\n");
  auto other = http_get(port, "/nowhere");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->status, 404);
}

// The value of the series line starting with `name ` in `text`; NaN when
// there is none.
double series_value(const std::string& text, const std::string& name) {
  // The newline in front ties the name to the start of a line, so that a `# TYPE` comment naming
  // the same metric does not match, and the space behind it keeps out longer names and series with
  // labels. A series on the very first line of the text would not be found.
  const auto at = text.find("\n" + name + " ");
  // Comparisons with NaN are false, so a missing series fails the range checks of the callers
  // instead of passing as 0.
  if (at == std::string::npos) return std::nan("");
  // `at` is the position of the newline, so the value starts after that newline, the name and one
  // space: the size of the name plus 2.
  return std::strtod(text.c_str() + at + name.size() + 2, nullptr);
}

TEST(Metrics, BuildAndProcessMetricsAreSaneAndPromtoolAcceptsThem) {
  FakeEngine engine;
  const uint16_t port = free_port();
  // Taken before the program starts, so the start time it reports should be the same or slightly
  // later.
  const double started = static_cast<double>(std::time(nullptr));
  Process scout = start_process(scout_args(engine, {"--metrics", std::to_string(port)}));
  StopAtEnd stop{scout};
  const std::string text = metrics_with(port, "process_open_fds ", 10s);
  EXPECT_NE(text.find("\nframescout_build_info{version=\"" FRAMESCOUT_VERSION "\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NEAR(series_value(text, "process_start_time_seconds"), started, 5) << text;
  const double resident = series_value(text, "process_resident_memory_bytes");
  // The bounds are 1 MiB and 256 MiB: wide enough for different builds, yet narrow enough to catch
  // a value given in kB or pages instead of bytes.
  EXPECT_GT(resident, 1 << 20) << text;
  EXPECT_LT(resident, 256 << 20) << text;
  const double cpu = series_value(text, "process_cpu_seconds_total");
  EXPECT_GE(cpu, 0) << text;
  EXPECT_LT(cpu, 30) << text;
  // Standard input, output and error, the listening socket, the engine's
  // connection and the one asking; fewer than a few dozen in all.
  const double fds = series_value(text, "process_open_fds");
  EXPECT_GE(fds, 6) << text;
  EXPECT_LT(fds, 40) << text;
  EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
  EXPECT_EQ(promtool_complaints(text), "");
}

TEST(Metrics, LinkStateFollowsTheEngine) {
  // The first connection lasts about 300 ms and the second stays open. The pause before the
  // program reconnects is the window in which the link can be seen down.
  FakeEngine engine(
      {{wait_request(), pause_ms(300), close_connection()}, {wait_request(), hold()}});
  const uint16_t port = free_port();
  Process scout = start_process(scout_args(engine, {"--metrics", std::to_string(port)}));
  StopAtEnd stop{scout};
  ASSERT_TRUE(wait_stdout(scout, "Disconnected. Reconnecting", 5s)) << scout.err;
  EXPECT_NE(metrics_with(port, "framescout_link_up 0", 2s).find("framescout_link_up 0"),
            std::string::npos);
  // The counter reaches 2 only with the second connection, so this also waits out the reconnect
  // delay. The limit must stay longer than that delay.
  const std::string text = metrics_with(port, "framescout_link_connects_total 2", 10s);
  EXPECT_NE(text.find("framescout_link_connects_total 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("framescout_link_up 1\n"), std::string::npos) << text;
}

TEST(Metrics, AnAddressInUseEndsTheRun) {
  // This socket holds the port until it is closed after the run, so the program cannot bind it.
  const int busy = bind_loopback(SOCK_STREAM, 0, 1);
  FakeEngine engine;
  ProcessResult result = run_process(
      scout_args(engine, {"--metrics", "127.0.0.1:" + std::to_string(bound_port(busy))}), 10s);
  ::close(busy);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Error: cannot serve HTTP on 127.0.0.1:"), std::string::npos)
      << result.err;
}

// A unix datagram socket standing in for the service manager's.
struct FakeNotifySocket {
  std::string dir;
  std::string path;
  int fd = -1;
  FakeNotifySocket() {
    std::string pattern = testing::TempDir() + "notify-XXXXXX";
    // `mkdtemp` replaces the X characters in place, which is why it gets the writable buffer of
    // `pattern`. A fresh directory for each socket keeps tests that run at the same time apart.
    dir = ::mkdtemp(pattern.data());
    path = dir + "/notify";
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    // `copy` adds no terminator. The initializer has zeroed the rest of the structure and the last
    // byte is left alone, so the path stays terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind the notify socket");
  }
  ~FakeNotifySocket() {
    ::close(fd);
    // Closing a unix socket leaves its file behind, so it is removed together with the directory.
    std::filesystem::remove_all(dir);
  }
  // The messages that came within `timeout`, until `until` holds for them.
  std::vector<std::string> receive(
      std::chrono::milliseconds timeout,
      const std::function<bool(const std::vector<std::string>&)>& until) {
    std::vector<std::string> got;
    const auto end = Clock::now() + timeout;
    // `until` is asked before every wait, so nothing more is read once it holds. A predicate that
    // is never true collects for the whole `timeout`.
    while (Clock::now() < end && !until(got)) {
      pollfd p{.fd = fd, .events = POLLIN};
      // Waiting in slices of 100 ms means the deadline is overrun by no more than about one slice.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // A datagram socket keeps message boundaries, so one `recv` gives exactly one notification,
      // which may hold several lines.
      if (n > 0) got.emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
  }
};

// Counts messages, not occurrences: a message that holds `needle` twice counts once.
size_t messages_with(const std::vector<std::string>& messages, const std::string& needle) {
  size_t count = 0;
  for (const auto& m : messages) count += m.find(needle) != std::string::npos ? 1 : 0;
  return count;
}

TEST(Notify, ReadyStatusWatchdogAndStopping) {
  FakeNotifySocket manager;
  FakeEngine engine({{wait_request(), send_chunk(beacon("N0CALL-9")), hold()}});
  Process scout =
      start_process(scout_args(engine, {}),
                    {.environment = {"NOTIFY_SOCKET=" + manager.path, "WATCHDOG_USEC=200000"}});
  StopAtEnd stop{scout};
  auto messages = manager.receive(15s, [](const std::vector<std::string>& m) {
    return messages_with(m, "READY=1") > 0 && messages_with(m, "WATCHDOG=1") >= 3 &&
           messages_with(m, "STATUS=Connected, 1 frame heard") > 0;
  });
  ASSERT_FALSE(messages.empty()) << scout.err;
  // READY comes with the first status line, before anything else.
  EXPECT_EQ(messages.front().rfind("READY=1\nSTATUS=", 0), 0u) << messages.front();
  EXPECT_EQ(messages_with(messages, "READY=1"), 1u);
  EXPECT_GE(messages_with(messages, "WATCHDOG=1"), 3u);
  EXPECT_EQ(messages_with(messages, "STATUS=Connected, 1 frame heard"), 1u);
  ::kill(scout.pid, SIGTERM);
  // Replaces the earlier messages. Notifications sent before the signal may still be queued, so
  // the test looks for STOPPING among all that arrive rather than in the first.
  messages = manager.receive(
      5s, [](const std::vector<std::string>& m) { return messages_with(m, "STOPPING=1") > 0; });
  EXPECT_EQ(messages_with(messages, "STOPPING=1"), 1u);
}

TEST(Notify, NoWatchdogPingsUnlessAsked) {
  FakeNotifySocket manager;
  FakeEngine engine;
  Process scout =
      start_process(scout_args(engine, {}), {.environment = {"NOTIFY_SOCKET=" + manager.path}});
  StopAtEnd stop{scout};
  // The predicate never holds, so the test listens for the full 1.5 s. Only that makes the missing
  // pings mean something.
  auto messages = manager.receive(1500ms, [](const std::vector<std::string>&) { return false; });
  EXPECT_EQ(messages_with(messages, "READY=1"), 1u);
  EXPECT_EQ(messages_with(messages, "WATCHDOG=1"), 0u);
}

// The 2000 ms of silence hold more than three periods of 600 ms, so a warning that repeated itself
// would show up several times before the frame. The frame starts a new quiet period, which earns
// the second warning.
TEST(Warnings, QuietChannelOncePerQuietPeriod) {
  // 0.01 minutes is 600 ms: one warning before the frame, one after it.
  FakeEngine engine({{wait_request(), pause_ms(2000), send_chunk(beacon("N0CALL-9")), hold()}});
  Process scout = start_process(scout_args(engine, {"--quiet-warning", "0.01"}));
  StopAtEnd stop{scout};
  const std::string warning =
      "Warning: nothing heard on channel 0 for 0.01 minutes while connected\n";
  ASSERT_TRUE(wait_stderr(scout, warning, 6s, 2)) << scout.err;
  // Another 1000 ms is longer than one period, so a third warning would have time to appear.
  pump_process(scout, 1000ms, [](const Process&) { return false; });
  EXPECT_EQ(count_of(scout.err, warning), 2u) << scout.err;
  EXPECT_EQ(scout.err.find("AGWPE port"), std::string::npos);
  EXPECT_EQ(scout.err.find("check --channel"), std::string::npos);
}

TEST(Warnings, QuietKissTcpHintsAtAnAgwpePort) {
  // The connection stays open for 1500 ms, long enough for the 600 ms warning, and then closes so
  // that a later connection can bring the second one. The hint about the port may come with only
  // one of them.
  FakeEngine tnc({{pause_ms(1500), close_connection()}});
  Process scout = start_process(scout_args(tnc, {"--kiss", "--quiet-warning", "0.01"}));
  StopAtEnd stop{scout};
  ASSERT_TRUE(wait_stderr(scout, "Warning: nothing heard", 10s, 2)) << scout.err;
  EXPECT_EQ(
      count_of(scout.err,
               "Warning: nothing heard on channel 0 for 0.01 minutes while connected (an "
               "AGWPE port sends nothing unless asked: if --port is one, leave out --kiss)\n"),
      1u)
      << scout.err;
}

// A pseudo terminal standing in for a serial TNC.
struct FakeLine {
  // The test writes to the master side, while the program opens the slave side by its device name.
  int master = -1;
  int slave = -1;
  std::string device;
  FakeLine() {
    // `openpty` is not told the size of this buffer, so it has to be large enough for any device
    // name.
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    device = name;
  }
  ~FakeLine() {
    ::close(master);
    ::close(slave);
  }
  // Writes all of `bytes` as the TNC would; false on an error.
  bool send(const std::vector<uint8_t>& bytes) const {
    // A terminal buffers only a limited amount, so a write may take just part of the bytes. The
    // loop goes on from `done`, and an interrupted call is simply repeated.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

TEST(Warnings, SerialLineWithoutFramesNamesTheBaudRate) {
  FakeLine line;
  Process scout = start_process({framescout_binary(), "--serial", line.device, "--baud", "19200"});
  StopAtEnd stop{scout};
  ASSERT_TRUE(wait_stdout(scout, "Connected to KISS TNC", 5s)) << scout.err;
  // What a line read at the wrong rate looks like: bytes, never a FEND.
  const std::vector<uint8_t> noise(3000, 0x55);
  ASSERT_TRUE(line.send(noise));
  ASSERT_TRUE(line.send(noise));
  ASSERT_TRUE(wait_stderr(scout, "check --baud", 5s)) << scout.err;
  // The same noise again, after the warning: the count below must still be 1.
  ASSERT_TRUE(line.send(noise));
  pump_process(scout, 500ms, [](const Process&) { return false; });
  EXPECT_EQ(count_of(scout.err,
                     "bytes but no KISS frame for port 0: check --baud (the line is "
                     "read at 19200 baud)\n"),
            1u)
      << scout.err;
}

TEST(Warnings, SerialLineWithAFrameIsFine) {
  FakeLine line;
  Process scout = start_process({framescout_binary(), "--serial", line.device});
  StopAtEnd stop{scout};
  ASSERT_TRUE(wait_stdout(scout, "Connected to KISS TNC", 5s)) << scout.err;
  // The control byte 0x03 marks a UI frame and 0xF0 means no layer 3 protocol; the text follows.
  std::vector<uint8_t> body = {0x03, 0xF0, '>', 'h', 'i'};
  ASSERT_TRUE(line.send(kiss_bytes(ax25_bytes({.source = {"N0CALL", 9}, .body = body}))));
  ASSERT_TRUE(wait_stdout(scout, "N0CALL-9", 5s)) << scout.err;
  // As many bytes without a FEND as the first two bursts of noise in the test above, but here a
  // frame has already been heard, so the baud rate must not be questioned.
  ASSERT_TRUE(line.send(std::vector<uint8_t>(6000, 0x55)));
  pump_process(scout, 1000ms, [](const Process&) { return false; });
  EXPECT_EQ(scout.err.find("check --baud"), std::string::npos) << scout.err;
}

}  // namespace
