// End-to-end fault tests: the real program against engines, UDP targets, spot
// servers and consoles that misbehave. Everything runs on 127.0.0.1 with
// ephemeral ports, and every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/http_server.h"
#include "fixtures/loopback.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "wire/agwpe_frame.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string WAITING = "Sent monitor command on channel 0. Waiting for frames...";

Process start_scout(const FakeEngine& engine, std::vector<std::string> extra = {},
                    const ProcessOptions& options = {}) {
  std::vector<std::string> args = {framescout_binary(), "--ip", "127.0.0.1", "--port",
                                   engine.port_text()};
  args.insert(args.end(), extra.begin(), extra.end());
  return start_process(args, options);
}

std::vector<uint8_t> beacon(const std::string& info, const std::string& call_from = "N0CALL-9") {
  MonitorFields fields;
  fields.call_from = call_from;
  fields.info = info;
  return monitor_frame(fields);
}

/// User plus system CPU time of `pid` in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

/// Under AddressSanitizer, lets programs started from now on free memory at
/// once instead of keeping it in the sanitizer's quarantine, so that their
/// resident size means what it does in a normal build.
void release_freed_memory() {
#ifdef __SANITIZE_ADDRESS__
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string value = std::string(options ? options : "") + ":quarantine_size_mb=0";
  ::setenv("ASAN_OPTIONS", value.c_str(), 1);
#endif
}

/// The number of open descriptors of `pid`.
int open_fds(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}

bool alive(Process& p) {
  pump_process(p, 0ms, [](const Process&) { return true; });
  return !p.exited && p.term_signal == 0;
}

/// Receives datagrams until one contains `needle`, at most `timeout`.
std::optional<std::string> datagram_with(UdpSink& sink, const std::string& needle,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto d = receive_datagram(sink, left);
    if (!d) return std::nullopt;
    if (d->find(needle) != std::string::npos) return d;
  }
  return std::nullopt;
}

/// What must hold for every byte the program writes to a terminal: valid
/// UTF-8, and no control characters but LF, CR and TAB (which the frame text
/// may carry): no ESC, no DEL, no C1 controls.
std::string terminal_fault(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<uint8_t>(out[i]);
    if (b < 0x20 && b != '\n' && b != '\r' && b != '\t')
      return "control byte " + std::to_string(b) + " at " + std::to_string(i);
    if (b == 0x7F) return "DEL at " + std::to_string(i);
    if (b < 0x80) continue;
    size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > out.size()) return "bad UTF-8 lead at " + std::to_string(i);
    uint32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<uint8_t>(out[i + k]);
      if ((c & 0xC0) != 0x80) return "bad UTF-8 continuation at " + std::to_string(i + k);
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return "invalid code point at " + std::to_string(i);
    if (cp >= 0x80 && cp <= 0x9F) return "C1 control at " + std::to_string(i);
    i += len - 1;
  }
  return "";
}

// --- The engine -------------------------------------------------------------

TEST(FaultEngine, GarbageThenGoodFramesAreStillReported) {
  std::mt19937 rng(20240611);
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  // Well framed but otherwise random frames: every field, the call signs and
  // the data hold anything, some of the data shaped like monitor text.
  std::vector<uint8_t> framed;
  for (int i = 0; i < 300; ++i) {
    FrameFields f;
    f.port = rng() % 4 == 0 ? static_cast<int32_t>(rng()) : 0;
    f.data_kind = byte(), f.pid = byte(), f.user = rng();
    for (auto& b : f.call_from) b = byte();
    for (auto& b : f.call_to) b = byte();
    std::string text;
    if (rng() % 2) text = " 1:Fm X To Y Via W* <UI pid=F0 >[00:00:00]\r!4903.  N/07201.  W\r";
    for (size_t n = rng() % 400; n > 0; --n) text.push_back(static_cast<char>(byte()));
    f.data = bytes_of(text);
    auto bytes = frame_bytes(f);
    framed.insert(framed.end(), bytes.begin(), bytes.end());
  }
  // Then bytes with no framing at all, which can announce any length.
  std::vector<uint8_t> raw(4096);
  for (auto& b : raw) b = byte();

  FakeEngine engine({
      {wait_request(), send_chunk(framed), send_chunk(beacon("first good frame")),
       send_chunk(frame_bytes(0, 'U', "N0CALL", "APRS", "", -1)), send_chunk(raw), pause_ms(200),
       close_connection()},
      {wait_request(), send_chunk(beacon("after reconnect")), hold()},
  });
  UdpSink sink;
  Process scout = start_scout(engine, {"--uport", std::to_string(sink.port)});

  // Datagrams first: reading them as they come keeps the sink from overflowing.
  EXPECT_TRUE(datagram_with(sink, "first good frame", 10s));
  EXPECT_TRUE(wait_stdout(scout, "first good frame", 5s)) << scout.err;
  EXPECT_TRUE(datagram_with(sink, "after reconnect", 15s));
  EXPECT_TRUE(wait_stdout(scout, "after reconnect", 5s)) << scout.err;
  EXPECT_TRUE(alive(scout));
  EXPECT_EQ(terminal_fault(scout.out), "");
  stop_process(scout);
  // The negative length is reported, and nothing but parse errors reaches
  // standard error.
  EXPECT_TRUE(scout.err.starts_with("Parsing error: Invalid data length -1 in frame header\n"))
      << scout.err.substr(0, 500);
  std::istringstream err(scout.err);
  for (std::string line; std::getline(err, line);)
    EXPECT_TRUE(line.starts_with("Parsing error: ")) << line;
}

// Bytes that lose the stream's framing, then good frames on the same
// connection: the loss is reported in one line, the connection ends, and every
// frame of the next connection is reported. The cases run side by side.
TEST(FaultEngine, LostFramingIsReportedOnceAndTheNextConnectionIsWhole) {
  auto repeated = [](size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); };
  auto header_with_length = [](int32_t data_len) {
    return frame_bytes(0, 'U', "N0CALL", "APRS", "", data_len);
  };
  // A KISS port's first frame: FEND, a data command, then an AX.25 frame.
  std::vector<uint8_t> kiss = {0xC0, 0x00, 0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60,
                               0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x73, 0x03, 0xF0};
  for (char c : std::string("!4903.50N/07201.75W-Test beacon")) kiss.push_back(c);
  kiss.push_back(0xC0);
  struct Case {
    std::string name;
    std::vector<uint8_t> garbage;
    std::string message;
  };
  const Case cases[] = {
      {"one 0xFF", repeated(1, 0xFF), "Parsing error: Invalid data length "},
      {"36 0xFF", repeated(36, 0xFF), "Parsing error: Invalid data length -1 in frame header"},
      {"4096 0xFF", repeated(4096, 0xFF), "Parsing error: Invalid data length -1 in frame header"},
      {"length -1", header_with_length(-1),
       "Parsing error: Invalid data length -1 in frame header"},
      {"length 2^31-1", header_with_length(0x7FFFFFFF),
       "Parsing error: Invalid data length 2147483647 in frame header"},
      {"KISS port", kiss, "this looks like a KISS port; use --kiss)"},
  };
  constexpr int FRAMES = 200;
  auto frames = [](const std::string& prefix, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
      auto one = beacon(">" + prefix + " " + std::to_string(i));
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  };
  std::vector<std::unique_ptr<FakeEngine>> engines;
  std::vector<Process> scouts;
  for (const Case& c : cases) {
    std::vector<uint8_t> first = c.garbage;
    // Enough of them that, after one stray byte, the misaligned cutting meets
    // an impossible length within them.
    auto lost = frames("lost", 10 * FRAMES);
    first.insert(first.end(), lost.begin(), lost.end());
    engines.push_back(std::make_unique<FakeEngine>(
        std::vector<EngineScript>{{wait_request(), send_chunk(first), hold()},
                                  {wait_request(), send_chunk(frames("after", FRAMES)), hold()}}));
    scouts.push_back(start_scout(*engines.back()));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Process& scout = scouts[i];
    EXPECT_TRUE(wait_stdout(scout, ">after " + std::to_string(FRAMES - 1) + "\n", 20s))
        << c.name << "\n"
        << scout.err.substr(0, 500) << scout.out.substr(0, 2000);
    EXPECT_TRUE(alive(scout)) << c.name;
    stop_process(scout);
    EXPECT_EQ(count_of(scout.err, "\n"), 1u) << c.name << ": " << scout.err.substr(0, 500);
    EXPECT_TRUE(scout.err.starts_with(c.message) || scout.err.find(c.message) != std::string::npos)
        << c.name << ": " << scout.err;
    EXPECT_EQ(count_of(scout.out, "Disconnected. Reconnecting in 5000 ms...\n"), 1u) << c.name;
    for (int k = 0; k < FRAMES; ++k) {
      EXPECT_EQ(count_of(scout.out, ">after " + std::to_string(k) + "\n"), 1u)
          << c.name << " " << k;
    }
    EXPECT_EQ(engines[i]->connection_count(), 2u) << c.name;
  }
}

TEST(FaultEngine, SilentEngineIsAwaitedWithoutSpinning) {
  FakeEngine engine({{wait_request(), hold()}});
  Process scout = start_scout(engine);
  ASSERT_TRUE(wait_stdout(scout, WAITING, 5s)) << scout.err;
  long before = cpu_ticks(scout.pid);
  pump_process(scout, 1500ms, [](const Process& p) { return p.exited; });
  long used = cpu_ticks(scout.pid) - before;
  EXPECT_LE(used, 10) << "CPU ticks in 1.5 s of silence";
  EXPECT_TRUE(alive(scout));
  EXPECT_EQ(engine.connection_count(), 1u);
  EXPECT_EQ(scout.out.find(WAITING) + WAITING.size() + 1, scout.out.size()) << scout.out;
  EXPECT_EQ(scout.err, "");
  stop_process(scout);
}

// The engine closing at once, again and again, part way through a frame: every
// connection gets its own monitor request, nothing of a cut-off frame is
// reported or carried over, and no descriptor or memory is kept per round.
// The same with 1000 connections is the soak below (bench/soak).
void run_close_rounds(size_t rounds) {
  auto frame = beacon("only complete frame");
  std::vector<uint8_t> half(frame.begin(), frame.begin() + 60);
  std::vector<EngineScript> scripts(rounds, {wait_request(), send_chunk(half), close_connection()});
  scripts.push_back({wait_request(), send_chunk(frame), hold()});
  FakeEngine engine(scripts);
  release_freed_memory();
  Process scout = start_scout(engine);

  std::vector<int> fds;
  std::vector<long> rss;
  for (size_t i = 1; i <= rounds; ++i) {
    ASSERT_TRUE(wait_stdout(scout, "Disconnected. Reconnecting in 5000 ms...", 15s, i))
        << scout.out << scout.err;
    fds.push_back(open_fds(scout.pid));
    rss.push_back(status_kb(scout.pid, "VmRSS"));
  }
  ASSERT_TRUE(wait_stdout(scout, "only complete frame", 15s)) << scout.out;
  ASSERT_TRUE(engine.wait_received(rounds, 36, 2s));
  for (size_t i = 0; i <= rounds; ++i) {
    auto received = engine.connection(i).received;
    auto request = monitor_request(0);
    EXPECT_EQ(received, std::vector<uint8_t>(request.begin(), request.end())) << "connection " << i;
  }
  EXPECT_EQ(count_of(scout.out, "N0CALL-9>"), 1u) << scout.out;
  EXPECT_EQ(count_of(scout.out, "Connection closed by server."), rounds);
  EXPECT_EQ(scout.err, "");
  for (size_t i = 1; i < fds.size(); ++i) EXPECT_EQ(fds[i], fds[0]) << "after round " << i + 1;
  if (rounds >= 10) {
    EXPECT_LT(rss.back() - rss[1], 1024) << "kB grown over the rounds";
  }
  stop_process(scout);
}

TEST(FaultEngine, RepeatedClosesMidFrameKeepNothingBehind) {
  run_close_rounds(2);
}

TEST(FaultEngine, DISABLED_SoakThousandConnections) {
  const char* env = std::getenv("FRAMESCOUT_SOAK_CONNECTIONS");
  run_close_rounds(env ? std::stoul(env) : 1000);
}

// A link that never ends its line: the pending text stays capped, so memory
// does not follow the stream, and the line, once ended, arrives truncated.
TEST(FaultEngine, EndlessLineDoesNotExhaustMemory) {
  const std::string chunk(32 * 1024, 'x');
  std::vector<uint8_t> stream;
  for (int i = 0; i < 1280; ++i) {  // 40 MiB in one line
    auto f = frame_bytes(0, 'U', "N0CALL-9", "APRS", chunk);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  FakeEngine engine(
      {{wait_request(), pause_ms(300), send_chunk(stream),
        send_chunk(frame_bytes(0, 'U', "N0CALL-9", "APRS", "\rnext line\r")), hold()}});
  release_freed_memory();
  Process scout = start_scout(engine);
  ASSERT_TRUE(wait_stdout(scout, WAITING, 5s));
  long rss_before = status_kb(scout.pid, "VmRSS");
  ASSERT_TRUE(wait_stdout(scout, "\nnext line\n", 60s)) << scout.err;
  long rss_after = status_kb(scout.pid, "VmRSS");
  EXPECT_LT(rss_after - rss_before, 16 * 1024) << "kB grown while 40 MiB of one line came in";
  // The line reported when it finally ended is the capped pending text.
  size_t end = scout.out.find("\nnext line\n");
  size_t start = scout.out.rfind('\n', end - 1) + 1;
  std::string line = scout.out.substr(start, end - start);
  EXPECT_EQ(line.rfind(" N0CALL-9>APRS <"), 8u);
  size_t xs = count_of(line, "x");
  EXPECT_GT(xs, 60000u);
  EXPECT_LE(xs, 65536u);
  EXPECT_EQ(scout.err, "");
  stop_process(scout);
}

// --- UDP and spots ----------------------------------------------------------

TEST(FaultReport, UdpTargetWithNothingListening) {
  uint16_t port = 0;
  {
    UdpSink closed;  // bound once, then released: nothing listens there
    port = closed.port;
  }
  std::vector<uint8_t> frames;
  for (int i = 0; i < 5; ++i) {
    auto f = beacon("beacon " + std::to_string(i));
    frames.insert(frames.end(), f.begin(), f.end());
  }
  FakeEngine engine({{wait_request(), send_chunk(frames), hold()}});
  Process scout = start_scout(engine, {"--uport", std::to_string(port)});
  EXPECT_TRUE(wait_stdout(scout, "beacon 4", 10s)) << scout.out << scout.err;
  pump_process(scout, 300ms, [](const Process& p) { return p.exited; });
  EXPECT_EQ(count_of(scout.out, " N0CALL-9>"), 5u) << scout.out;
  EXPECT_TRUE(alive(scout));
  EXPECT_EQ(scout.err, "");
  stop_process(scout);
}

/// An HTTP server for spot requests that misbehaves in ways the test server
/// does not: a 4 MiB header block, or header lines dribbled out for ever.
/// Serves one connection at a time on 127.0.0.1; stops on destruction.
struct RawHttpServer {
  enum class Mode { HUGE_HEADERS, DRIBBLE };

  explicit RawHttpServer(Mode mode) : mode(mode) {
    listen_fd = bind_loopback(SOCK_STREAM, 0, 8, "raw http server");
    port = bound_port(listen_fd);
    thread = std::thread([this] { serve(); });
  }
  ~RawHttpServer() {
    stop = true;
    thread.join();
    ::close(listen_fd);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/v1/spot"; }

  Mode mode;
  int listen_fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0};
  std::thread thread;

 private:
  bool wait_for(int fd, short events) {
    while (!stop) {
      pollfd p{fd, events, 0};
      int r = ::poll(&p, 1, 100);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }
  bool send_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      if (!wait_for(fd, POLLOUT)) return false;
      ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void answer(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!wait_for(fd, POLLIN)) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    ++requests;
    if (!send_all(fd, "HTTP/1.1 200 OK\r\n")) return;
    if (mode == Mode::HUGE_HEADERS) {
      std::string block;
      for (int i = 0; i < 512; ++i)
        block += "X-Filler: " + std::string(100, 'f') + "\x1b[31m" + std::string(100, 'f') + "\r\n";
      for (size_t sent = 0; sent < (4u << 20); sent += block.size())
        if (!send_all(fd, block)) return;
      send_all(fd, "Content-Length: 0\r\n\r\n");
    } else {
      for (int i = 0; !stop; ++i) {
        if (!send_all(fd, "X-Slow-" + std::to_string(i) + ": x\r\n")) return;
        for (int k = 0; k < 5 && !stop; ++k) std::this_thread::sleep_for(100ms);
      }
    }
  }
  void serve() {
    while (wait_for(listen_fd, POLLIN)) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }
};

/// Runs the program with spots to `url` and UDP to a sink, feeds it two UI
/// beacons and returns it with the sink after the second data event arrived
/// (or the time-out passed).
struct SpotRun {
  FakeEngine engine{
      {{wait_request(), send_chunk(join_bytes({beacon("spot one"), beacon("spot two")})), hold()}}};
  UdpSink sink;
  Process scout;
  Clock::time_point started;
  std::optional<std::string> first_event, second_event;

  SpotRun(const std::string& url, std::chrono::milliseconds timeout) {
    scout = start_scout(
        engine, {"--uport", std::to_string(sink.port), "--heardmap", "--heardmap-alt", url});
    started = Clock::now();
    first_event = datagram_with(sink, "spot one", timeout);
    second_event = datagram_with(sink, "spot two", timeout);
    pump_process(scout, 200ms, [](const Process& p) { return p.exited; });
  }
  ~SpotRun() { stop_process(scout); }
  /// The "res = " lines printed so far.
  std::vector<std::string> results() const {
    std::vector<std::string> lines;
    std::istringstream in(scout.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("res = ", 0) == 0) lines.push_back(line);
    return lines;
  }
};

TEST(FaultReport, SpotServerWithHugeHeadersOrEndlessBody) {
  RawHttpServer huge(RawHttpServer::Mode::HUGE_HEADERS);
  release_freed_memory();
  TestHttpServer endless({.behaviour = HttpBehaviour::ENDLESS_BODY});
  for (const std::string& url : {huge.url(), endless.url()}) {
    SpotRun run(url, 20s);
    EXPECT_TRUE(run.first_event && run.second_event) << url << "\n" << run.scout.out;
    EXPECT_LT(Clock::now() - run.started, 25s) << url;
    auto results = run.results();
    EXPECT_EQ(results.size(), 2u) << url << "\n" << run.scout.out;
    for (const auto& line : results) EXPECT_LT(line.size(), 20000u) << url;
    EXPECT_EQ(terminal_fault(run.scout.out), "") << url;
    EXPECT_TRUE(alive(run.scout)) << url;
    EXPECT_LT(status_kb(run.scout.pid, "VmRSS"), 128 * 1024) << url;
  }
  EXPECT_EQ(huge.requests, 2);
}

// The time limit covers the whole request: a server that keeps sending header
// lines, slowly, for ever, is given up on after 30 s, and the frame's data
// event follows.
TEST(FaultReport, SpotTimeLimitHoldsAgainstDribblingServer) {
  RawHttpServer dribble(RawHttpServer::Mode::DRIBBLE);
  FakeEngine engine({{wait_request(), send_chunk(beacon("slow spot")), hold()}});
  UdpSink sink;
  Process scout = start_scout(engine, {"--uport", std::to_string(sink.port), "--heardmap",
                                       "--heardmap-alt", dribble.url()});
  auto start = Clock::now();
  // The event does not wait for the spot.
  ASSERT_TRUE(datagram_with(sink, "slow spot", 5s)) << scout.out;
  EXPECT_LE(Clock::now() - start, 2s);
  ASSERT_TRUE(wait_stdout(scout, "\nres = failed: ", 40s)) << scout.out;
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 29s);
  EXPECT_LE(waited, 36s);
  EXPECT_TRUE(alive(scout));
  stop_process(scout);
}

// --- The console ------------------------------------------------------------

TEST(FaultConsole, HostileCallSignsNeverReachTheTerminalRaw) {
  const std::vector<std::string> calls = {
      "N0\x1b[2J\x1b]0;x",  // ESC sequences
      "N0CALL\x7f-1",       // DEL
      "N0\xc2\x9b"
      "31m",  // C1 CSI, valid UTF-8
      "N0\x9b"
      "31m-2",             // a lone C1 byte, invalid UTF-8
      "\xff\xfe\xc0\xaf",  // invalid and overlong
      "N0CALL\xe2\x82",    // truncated sequence
      "\x07\x08\x0b\x0c",  // BEL, BS, VT, FF
  };
  std::vector<uint8_t> frames;
  for (const auto& call : calls) {
    MonitorFields fields;
    fields.call_from = call;
    fields.call_to = call;
    auto f = monitor_frame(fields);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  // Data kinds that are control characters, shown in the debug dump.
  for (uint8_t kind : {0x1b, 0x7f, 0x9b, 0x85}) {
    auto f = frame_bytes(0, kind, "N0CALL", "APRS", " 1:Fm N0CALL To APRS <UI >\rx\r");
    frames.insert(frames.end(), f.begin(), f.end());
  }
  TestHttpServer spots;
  for (bool debug : {false, true}) {
    FakeEngine engine({{wait_request(), send_chunk(frames), hold()}});
    std::vector<std::string> args = {"--heardmap", "--heardmap-alt", spots.url(), "--my-call",
                                     "N0\x1b[1mME"};
    if (debug) args.push_back("--debug");
    Process scout = start_scout(engine, args);
    const size_t expected = calls.size() + 4;
    EXPECT_TRUE(wait_stdout(scout, debug ? "Payload (ascii):" : "res = ", 15s, expected))
        << scout.out << scout.err;
    EXPECT_EQ(terminal_fault(scout.out), "") << (debug ? "debug" : "report");
    EXPECT_EQ(terminal_fault(scout.err), "") << scout.err;
    EXPECT_TRUE(alive(scout));
    stop_process(scout);
  }
}

// Standard output whose reader went away: console lines are dropped, but the
// frames still go out as datagrams and spots, and the program neither ends
// nor spins.
TEST(FaultConsole, ClosedStandardOutputKeepsUdpAndSpotsGoing) {
  std::vector<uint8_t> frames;
  for (int i = 0; i < 20; ++i) {
    auto f = beacon("beacon " + std::to_string(i));
    frames.insert(frames.end(), f.begin(), f.end());
  }
  FakeEngine engine({{wait_request(), pause_ms(500), send_chunk(frames), hold()}});
  TestHttpServer spots;
  UdpSink sink;
  Process scout = start_scout(
      engine, {"--uport", std::to_string(sink.port), "--heardmap", "--heardmap-alt", spots.url()});
  ASSERT_TRUE(wait_stdout(scout, WAITING, 5s)) << scout.err;
  ::close(scout.out_fd);
  scout.out_fd = -1;

  int events = 0;
  while (events < 20 && receive_datagram(sink, 10s)) ++events;
  EXPECT_EQ(events, 20);
  EXPECT_TRUE(spots.wait_requests(20, 5s));
  long before = cpu_ticks(scout.pid);
  pump_process(scout, 1000ms, [](const Process& p) { return p.exited; });
  EXPECT_LE(cpu_ticks(scout.pid) - before, 10) << "CPU ticks in 1 s after the frames";
  EXPECT_TRUE(alive(scout));
  EXPECT_EQ(scout.err, "");
  stop_process(scout);
}

}  // namespace
