// throughput: runs framescout and io_floor, in turn, against the same
// generated stream of monitor frames served by an in-process fake engine on
// loopback, and prints one Markdown table of medians: wall time, frames/s,
// CPU seconds and peak RSS (from wait4), and the ratio framescout / floor.
// io_floor runs twice per round: writing once per frame (the floor), and
// writing once per read (the per-read floor, with its own ratio).
//
// A run ends when the program has read the whole stream, printed
// "Connection closed by server." and closed the connection, which the engine
// sees as the end of its socket; the program (then sleeping before its
// reconnect) is stopped by PID.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blaster.h"
#include "stream.h"

// Drives each benchmark case from setup to table row. Listening sockets, the UDP sink and any MQTT
// brokers are opened once in main and shared by the runs, so programs are started strictly one
// after another and counts are taken as differences around a run or a case. A case first gets its
// frames on disk, cached by frame count, then run_one or run_replay starts a program, measures it
// and returns a RunResult; summarize reduces those to one Summary per program. Rows and notes are
// collected as text and printed after the helpers have been stopped and the temporary directory
// removed, while progress and errors go to stderr.
extern char** environ;

namespace {

// Searched for in the tail that PipeDrain keeps of standard output, so it can be found only in
// modes that pipe that output.
constexpr std::string_view CLOSED_LINE = "Connection closed by server.";

// One way of running the programs. The flags are independent switches that main and run_kiss_case
// turn into command-line options, and run_one reads pipe, udp and kiss to decide what to collect.
struct Mode {
  std::string name;
  bool debug = false;
  bool udp = false;
  bool pipe = false;
  bool heard = false;    ///< with --heard FILE
  bool mqtt = false;     ///< console-null with the events also to a local MQTT broker
  bool apart = false;    ///< the broker and subscriber run on --broker-cpus
  bool metrics = false;  ///< framescout also serves its metrics (--metrics)
  bool spots = false;    ///< spots to a server that never answers (--heardmap)
  int live_readers = 0;  ///< with --http and this many clients reading /events
  bool kiss = false;     ///< --kiss against the engine sending the KISS stream of kiss_capture
  bool capture = false;  ///< with --pcap FILE and --log FILE
  bool replay = false;   ///< --replay of the capture of the same frames, at speed 0

  // Only outputs and inputs that every build has: a baseline runs these
  // modes alone.
  bool plain() const {
    // Neither apart nor capture is tested here because in all_modes they occur only together with
    // mqtt and kiss, which already make a mode not plain. A new mode that sets one of them alone
    // would count as plain.
    return !heard && !mqtt && !metrics && !spots && live_readers == 0 && !kiss && !replay;
  }
};

const std::vector<Mode>& all_modes() {
  // Most entries are filled by position, so the order of Mode's fields matters: console-http4
  // passes eight false values, debug through spots, before the 4 lands in live_readers. A field
  // inserted in the middle would shift those values; new fields belong at the end, or entries
  // should name their fields as the last three do.
  static const std::vector<Mode> modes = {
      {"console-null", false, false, false},
      {"console-pipe", false, false, true},
      {"debug", true, false, false},
      {"udp", false, true, false},
      {"console-heard", false, false, false, true},
      {"console-mqtt", false, false, false, false, true},
      {"console-mqtt-apart", false, false, false, false, true, true},
      {"console-metrics", false, false, false, false, false, false, true},
      {"console-spots", false, false, false, false, false, false, false, true},
      {"console-http4", false, false, false, false, false, false, false, false, 4},
      {.name = "kiss", .kiss = true},
      {.name = "kiss-capture", .kiss = true, .capture = true},
      {.name = "replay", .replay = true},
  };
  return modes;
}

// The mode is held by value, and frames is the length of the whole run, counting the repeats of a
// block.
struct Case {
  Mode mode;
  std::size_t frames = 0;
};

// What one run of one program gave. An empty error means success; when pipes or the start fail,
// the other fields keep their zeros, while later errors still come with the CPU time and memory
// measured. The stdout fields stay zero and false unless the output was piped.
struct RunResult {
  double seconds = 0;
  double cpu_seconds = 0;
  long max_rss_kib = 0;
  std::size_t stdout_bytes = 0;
  bool saw_closed_line = false;
  std::size_t datagrams = 0;
  std::size_t datagram_bytes = 0;
  std::string error;
};

// Receives and counts datagrams on 127.0.0.1 until stopped.
struct UdpSink {
  int fd = -1;
  uint16_t port = 0;
  // Checked by the thread at least every 50 ms, the timeout of its poll, so close returns soon
  // after setting it.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> datagrams{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<long> last_ns{0};
  std::thread thread;

  bool open() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Asks for 16 MiB so that a burst can wait in the kernel while the thread catches up. The
    // system may grant less, and the result is not checked because the sink also works with a
    // smaller buffer.
    int size = 16 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Zeroing the address leaves the port at 0, which lets the kernel choose a free one;
    // getsockname then reads the choice back for the command lines.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return false;
    }
    port = ntohs(addr.sin_port);
    thread = std::thread([this] {
      char buf[65536];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        // Empties the socket after each wakeup, so one poll can serve many datagrams. With
        // MSG_DONTWAIT an empty queue gives -1 and ends the loop, whereas 0 is a datagram without
        // content and is still counted.
        for (;;) {
          ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n < 0) break;
          datagrams += 1;
          bytes += static_cast<std::size_t>(n);
        }
      }
    });
    return true;
  }

  // Waits until nothing has arrived for a while, so counts are complete.
  void settle() {
    std::size_t seen = datagrams;
    // Needs four samples in a row, 50 ms apart, without a change, so it takes at least 200 ms. If
    // the count moves on the third sample, quiet falls back to 0 and four more quiet samples are
    // needed.
    for (int quiet = 0; quiet < 4;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::size_t now = datagrams;
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
  }

  void close() {
    // The order matters: the thread is told to stop and joined before the descriptor is closed, so
    // it never polls a number that has been closed or given to something else.
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
};

// Reads a pipe to its end in a thread, counting bytes and keeping a tail.
struct PipeDrain {
  int fd = -1;
  // bytes and kept are written by the thread without a lock. Read them only after join, which
  // makes the thread's last writes visible.
  std::size_t bytes = 0;
  std::string kept;
  std::size_t keep_limit = 0;
  std::thread thread;

  // Hands read_fd over to the thread, which closes it at the end; the caller must not close it.
  // Reading goes on until end of file, which comes only once no process holds the write end, so
  // callers close their own copy after starting the program.
  void start(int read_fd, std::size_t keep) {
    fd = read_fd;
    keep_limit = keep;
    thread = std::thread([this] {
      std::vector<char> buf(1 << 16);
      for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
        kept.append(buf.data(), static_cast<std::size_t>(n));
        // Letting the tail grow to twice the limit saves moving bytes on every read. With a limit
        // of 256, a tail of 600 bytes is cut by 344 to its last 256, while one of 500 is left
        // alone, so kept may hold up to 512 bytes.
        if (kept.size() > 2 * keep_limit) kept.erase(0, kept.size() - keep_limit);
      }
      ::close(fd);
    });
  }

  void join() {
    if (thread.joinable()) thread.join();
  }
};

double timeval_seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// The stream of one case on disk: a block of frames repeated `repeats` times.
struct StreamFiles {
  std::string stream_path;
  std::string costs_path;
  // This size and the totals below describe a single block; main multiplies the totals by repeats
  // to get what a whole run should write.
  std::size_t block_bytes = 0;
  std::size_t repeats = 1;
  std::size_t console_bytes = 0;  // per block
  std::size_t debug_bytes = 0;
  std::size_t datagrams = 0;
};

// Generates the block in a child process, so that this process stays small:
// the peak RSS that wait4 reports for a spawned program includes the memory
// of the process it was spawned from.
std::expected<StreamFiles, std::string> generate(const std::filesystem::path& dir,
                                                 std::size_t block_frames, uint32_t seed) {
  // The name holds only the frame count, which is enough because one invocation uses a single seed
  // and main generates each size once.
  std::string base = (dir / ("block-" + std::to_string(block_frames))).string();
  // Sets just the two paths. The child works on a copy of this object after the fork, so the
  // parent fills in the sizes from the summary file.
  StreamFiles files{base + ".stream", base + ".costs"};
  std::string summary_path = base + ".summary";
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork failed"));
  if (pid == 0) {
    StreamBlock block = build_stream(block_frames, seed);
    std::size_t console = 0;
    std::size_t debug = 0;
    std::size_t datagrams = 0;
    for (const auto& c : block.costs) {
      console += c.console_bytes;
      debug += c.debug_bytes;
      datagrams += c.datagram_bytes > 0 ? 1 : 0;
    }
    // Four decimal numbers separated by spaces, in the order the parent's fscanf reads them: block
    // bytes, console bytes, debug bytes and datagram count. Both sides must change together.
    std::string summary = std::to_string(block.bytes.size()) + " " + std::to_string(console) + " " +
                          std::to_string(debug) + " " + std::to_string(datagrams);
    // Each writer returns an empty text on success, so empty() means written. The chain stops at
    // the first failure, and the outcome reaches the parent as the exit status.
    bool ok =
        write_file(files.stream_path, block.bytes).empty() &&
        write_costs_file(files.costs_path, block.costs).empty() &&
        write_file(summary_path, {reinterpret_cast<const uint8_t*>(summary.data()), summary.size()})
            .empty();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::FILE* f = std::fopen(summary_path.c_str(), "r");
  // The summary counts only if the child exited normally with status 0, the file opened and all
  // four numbers were read. The null test on the file comes before fscanf uses it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !f ||
      std::fscanf(f, "%zu %zu %zu %zu", &files.block_bytes, &files.console_bytes,
                  &files.debug_bytes, &files.datagrams) != 4) {
    if (f) std::fclose(f);
    return std::unexpected("generating the stream failed");
  }
  std::fclose(f);
  return files;
}

// Starts `args` with standard input from /dev/null, standard output to
// `out_fd` (-1: /dev/null) and standard error to `err_fd`; posix_spawn's
// status.
int spawn_program(const std::vector<std::string>& args, int out_fd, int err_fd, pid_t& pid) {
  // O_CLOEXEC closes this descriptor and the pipe ends in the started program, while the copies
  // made by dup2 as 0, 1 and 2 do not carry the flag and stay open there.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd >= 0 ? out_fd : null_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the call. posix_spawn wants non-const
  // pointers, hence the cast, and a null pointer has to end the list.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // argv[0] is taken as a path, with no search of PATH. The call returns the error number itself
  // instead of setting errno, which is why callers pass rc to strerror.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(null_fd);
  return rc;
}

// Starts one program, has the engine serve it the stream, then stops and reaps it and gathers the
// measurements. The engine must already be listening, since its port is in args, and the caller
// keeps ownership of stream_fd.
RunResult run_one(const std::vector<std::string>& args, const Mode& mode,
                  const BlasterSocket& engine, const StreamFiles& stream, int stream_fd,
                  UdpSink& sink) {
  RunResult result;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  // Close-on-exec keeps the raw pipe ends out of the started program; it gets only the write ends
  // duplicated onto its standard streams. An extra write end left open anywhere would keep the
  // drains from seeing end of file.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0 || (mode.pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0)) {
    result.error = "pipe failed";
    return result;
  }
  // The sink counts over all runs, so this run's share is the difference from these two values.
  std::size_t datagrams_before = sink.datagrams;
  std::size_t datagram_bytes_before = sink.bytes;
  pid_t pid = -1;
  int rc = spawn_program(args, mode.pipe ? out_pipe[1] : -1, err_pipe[1], pid);
  ::close(err_pipe[1]);
  // The parent's write end has to go once the program holds its own, or out_drain would wait for
  // ever after the program has ended.
  if (mode.pipe) ::close(out_pipe[1]);
  if (rc != 0) {
    result.error = "cannot start " + args[0] + ": " + std::strerror(rc);
    ::close(err_pipe[0]);
    if (mode.pipe) ::close(out_pipe[0]);
    return result;
  }
  // Both drains start before the stream is served. A program blocked on a full pipe would stop
  // reading frames, and the run would stall or measure the pipe.
  PipeDrain err_drain;
  err_drain.start(err_pipe[0], 4096);
  PipeDrain out_drain;
  if (mode.pipe) out_drain.start(out_pipe[0], 256);

  auto blast =
      blast_one(engine, stream_fd, stream.block_bytes, stream.repeats, 10000, 900000, !mode.kiss);
  int status = 0;
  rusage usage{};
  // With WNOHANG, wait4 returns 0 while the program is still running, the expected state here. If
  // it returns the pid, the program has been reaped with status and usage filled in, and it must
  // not be signalled, as its pid may belong to another process by then.
  bool exited_early = ::wait4(pid, &status, WNOHANG, &usage) == pid;
  if (!exited_early) {
    ::kill(pid, SIGTERM);
    ::wait4(pid, &status, 0, &usage);
  }
  // By now the program is dead and its write ends are closed, so the drains reach end of file and
  // the joins return. Only after them may bytes and kept be read.
  err_drain.join();
  out_drain.join();
  if (mode.udp) sink.settle();

  // Only the first matching cause is reported: the engine's failure, then an early exit, then text
  // on stderr. A run that went well is silent there, so any output counts as an error, quoted up
  // to 300 bytes.
  if (!blast) {
    result.error = blast.error();
  } else if (exited_early) {
    result.error = args[0] + " ended on its own (status " + std::to_string(status) + ")";
  } else if (!err_drain.kept.empty()) {
    result.error = args[0] + " wrote to stderr: " + err_drain.kept.substr(0, 300);
  }
  // The wall time is the engine's own measurement and stays 0 when serving failed.
  if (blast) result.seconds = blast->seconds;
  // User plus system time over the program's whole life, startup included, so it covers more than
  // the interval behind seconds.
  result.cpu_seconds = timeval_seconds(usage.ru_utime) + timeval_seconds(usage.ru_stime);
  result.max_rss_kib = usage.ru_maxrss;
  result.stdout_bytes = out_drain.bytes;
  result.saw_closed_line = out_drain.kept.find(CLOSED_LINE) != std::string::npos;
  result.datagrams = sink.datagrams - datagrams_before;
  result.datagram_bytes = sink.bytes - datagram_bytes_before;
  return result;
}

// Takes a copy because it sorts. An odd count gives the middle value, an even one the mean of the
// two middle values: 1, 2, 3, 10 has mid 2 and gives (2 + 3) / 2 = 2.5. An empty list gives T{},
// and returning early keeps mid - 1 from wrapping below zero.
template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return T{};
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Summary {
  double seconds = 0;
  double cpu_seconds = 0;
  double rss_mib = 0;
};

// The two medians are taken separately, so time and CPU may come from different runs. Memory is
// the largest of the runs, converted from KiB: 2048 becomes 2.0 MiB.
Summary summarize(const std::vector<RunResult>& runs) {
  std::vector<double> seconds;
  std::vector<double> cpu;
  long rss = 0;
  for (const auto& r : runs) {
    seconds.push_back(r.seconds);
    cpu.push_back(r.cpu_seconds);
    rss = std::max(rss, r.max_rss_kib);
  }
  return {median(seconds), median(cpu), static_cast<double>(rss) / 1024.0};
}

// Formats with a fixed number of decimals, so fixed(2.5, 3) gives "2.500". snprintf cuts anything
// that would not fit the buffer.
std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string with_commas(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits still to come is a multiple of three. For 1234567
    // that is at i = 1 with six left and i = 4 with three left, giving 1,234,567. The i > 0 test
    // keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A loopback TCP port that was free a moment ago.
uint16_t free_loopback_port() {
  // Binding with port 0 makes the kernel choose; the number is read back and the socket closed so
  // that a program started later can bind it. Nothing reserves the port in between.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Clients of framescout's /events on 127.0.0.1:`port`, each reading all the
// time and connecting again whenever its connection ends (each run starts
// the program anew), until stopped. Counts the bytes read.
struct LiveReaders {
  std::vector<std::thread> threads;
  std::atomic<bool> stop = false;
  std::atomic<std::size_t> bytes = 0;

  void start(uint16_t port, int count) {
    // The port is copied into each thread, while the shared counters are reached through this, so
    // the object must stay in place until join.
    for (int i = 0; i < count; ++i) threads.emplace_back([this, port] { read_events(port); });
  }

  void read_events(uint16_t port) {
    std::vector<char> buf(65536);
    // One connection per turn. Until the program listens, connect fails and is tried again after 2
    // ms, so readers may start before the program and carry on across its restarts.
    while (!stop) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      // A receive timeout of 100 ms makes recv return with EAGAIN on a silent connection, so the
      // loop below gets to look at stop.
      timeval limit{.tv_sec = 0, .tv_usec = 100000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        ::usleep(2000);
        continue;
      }
      const std::string request = "GET /events HTTP/1.1\r\nHost: bench\r\n\r\n";
      (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      while (!stop) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        // Zero means the server closed the connection. A timeout or an interrupted call keeps it
        // open; other errors give it up, and the outer loop connects again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) bytes += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }

  void join() {
    // Each thread sees the flag once its current wait ends. The count in bytes is final only after
    // the joins, and the threads must be joined before the object goes, or std::thread ends the
    // process.
    stop = true;
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

// The CPUs of a list such as "0-5,8", or none when it does not read.
std::optional<cpu_set_t> parse_cpus(const std::string& text) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < text.size()) {
    char* end = nullptr;
    // For "0-5,8" the first turn reads 0, sees the dash and reads 5, which leaves at on the comma;
    // the second turn reads 8 as a range of one CPU, because last starts out equal to first. An
    // end pointer that has not moved means there were no digits.
    const long first = std::strtol(text.c_str() + at, &end, 10);
    long last = first;
    if (end == text.c_str() + at) return std::nullopt;
    if (*end == '-') {
      const char* from = end + 1;
      last = std::strtol(from, &end, 10);
      if (end == from) return std::nullopt;
    }
    // Checked before CPU_SET, since the set has room for CPU_SETSIZE CPUs only. A range running
    // backwards, such as 5-2, is refused too.
    if (first < 0 || last < first || last >= CPU_SETSIZE) return std::nullopt;
    for (long cpu = first; cpu <= last; ++cpu) CPU_SET(static_cast<int>(cpu), &set);
    at = static_cast<std::size_t>(end - text.c_str());
    if (at < text.size() && text[at] != ',') return std::nullopt;
    if (at < text.size()) ++at;
  }
  // An empty text skips the loop and ends here with no CPU set, which is how main notices that
  // --broker-cpus was not given.
  if (CPU_COUNT(&set) == 0) return std::nullopt;
  return set;
}

// A local Mosquitto and a subscriber (mosquitto_sub) on its events topic,
// counting the messages that arrive; with `cpus`, both run on those CPUs
// rather than on the driver's.
struct MqttBroker {
  // Set this before start: it decides where both processes are placed and which configuration file
  // name is used.
  std::optional<cpu_set_t> cpus;
  pid_t broker = -1;
  pid_t reader = -1;
  uint16_t port = 0;
  int reader_fd = -1;
  std::atomic<bool> stop_reading{false};
  std::atomic<std::size_t> messages{0};
  std::atomic<long> last_ns{0};
  std::thread thread;

  // Unlike spawn_program, this discards standard error and folds the outcome into one value, the
  // pid or -1.
  static pid_t spawn(const std::vector<std::string>& args, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd >= 0 ? out_fd : null_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(null_fd);
    return rc == 0 ? pid : -1;
  }

  // Both programs are single-threaded, so moving the main thread moves all.
  pid_t spawn_placed(const std::vector<std::string>& args, int out_fd) const {
    const pid_t pid = spawn(args, out_fd);
    // The CPUs are set right after the start, so the process may run for a moment on the CPUs it
    // inherited. Without cpus it stays on those.
    if (pid > 0 && cpus) ::sched_setaffinity(pid, sizeof *cpus, &*cpus);
    return pid;
  }

  bool start(const std::filesystem::path& dir) {
    port = free_loopback_port();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Both brokers write into the same directory, so each needs its own file name or the second
    // would overwrite the first one's port.
    const std::string conf = (dir / (cpus ? "mosquitto-apart.conf" : "mosquitto.conf")).string();
    std::FILE* f = std::fopen(conf.c_str(), "w");
    if (!f) return false;
    std::fprintf(f,
                 "user root\npersistence false\nlog_dest none\nallow_anonymous true\n"
                 "listener %u 127.0.0.1\n",
                 port);
    // Closing flushes the text to disk, which has to happen before the broker is started and reads
    // it.
    std::fclose(f);
    broker = spawn_placed({"/usr/sbin/mosquitto", "-c", conf}, -1);
    if (broker < 0) return false;
    // Tries to connect every 20 ms, with about 4 s of sleeping at most, because the subscriber
    // started next needs a broker that already accepts connections.
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    // The topic matches the prefix "bench" that main passes to framescout with --mqtt-prefix.
    // mosquitto_sub prints a line end after each message, so the thread counts messages by
    // counting line ends, which holds as long as no message contains one itself.
    reader = spawn_placed(
        {"/usr/bin/mosquitto_sub", "-p", std::to_string(port), "-t", "bench/events", "-V", "5"},
        pipe_fds[1]);
    ::close(pipe_fds[1]);
    reader_fd = pipe_fds[0];
    thread = std::thread([this] {
      char buf[65536];
      while (!stop_reading) {
        pollfd p{reader_fd, POLLIN, 0};
        // The 50 ms timeout lets the thread notice stop_reading while the topic is silent; end of
        // file, when the subscriber has gone, ends it as well.
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(reader_fd, buf, sizeof buf);
        if (n <= 0) break;
        messages += static_cast<std::size_t>(std::count(buf, buf + n, '\n'));
        last_ns = std::chrono::steady_clock::now().time_since_epoch().count();
      }
    });
    // Time for the subscriber to connect and subscribe. A broker does not pass on ordinary
    // messages published before a subscription exists, so starting a run too early would lower the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return reader > 0;
  }

  // Waits until nothing has arrived for a while, so the count is complete.
  void settle() {
    std::size_t seen = messages;
    // Four unchanged samples 100 ms apart are needed, so at least 400 ms pass; messages have to
    // travel through the broker and the subscriber before they are counted.
    for (int quiet = 0; quiet < 4;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      quiet = messages == seen ? quiet + 1 : 0;
      seen = messages;
    }
  }

  void stop() {
    for (pid_t pid : {reader, broker}) {
      // This also makes stop usable on a broker that was never started, as main does. The test is
      // essential: kill with -1 would signal every process the user may reach, and waitpid with -1
      // would reap some other child.
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    // The thread is joined before its descriptor is closed, as in UdpSink.
    stop_reading = true;
    if (thread.joinable()) thread.join();
    if (reader_fd >= 0) ::close(reader_fd);
    // Forgets the pids, so another call signals nothing.
    reader = broker = -1;
  }
};

// The frames of the KISS and replay modes on disk: the KISS stream the engine
// sends and the capture of the same frames.
struct KissFiles {
  std::string stream_path;
  std::string pcap_path;
};

// Writes `frames` frames with kiss_capture (a process of its own, as for
// generate).
std::expected<KissFiles, std::string> generate_kiss(const std::string& helper,
                                                    const std::filesystem::path& dir,
                                                    std::size_t frames, uint32_t seed) {
  const std::string base = (dir / ("kiss-" + std::to_string(frames))).string();
  KissFiles files{base + ".kiss", base + ".pcap"};
  const std::vector<std::string> args = {helper, std::to_string(frames), files.stream_path,
                                         files.pcap_path, std::to_string(seed)};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  // Each test depends on the one before it: the helper must start, be reaped and have exited
  // normally before its exit status means anything. No file actions are given, so the helper
  // shares this process's standard streams and its messages stay visible.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
      ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected("cannot write the KISS stream and capture with " + helper);
  return files;
}

// One run of a replay, which ends on its own at the file's end: the time
// from its start to its exit, its CPU time and peak RSS.
RunResult run_replay(const std::vector<std::string>& args) {
  RunResult result;
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.error = "pipe failed";
    return result;
  }
  // Taken before the start, so a replay's seconds include starting and ending the process, whereas
  // run_one reports the engine's time for the stream. Keep this in mind when comparing a replay
  // with the kiss mode.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = spawn_program(args, -1, err_pipe[1], pid);
  ::close(err_pipe[1]);
  if (rc != 0) {
    result.error = "cannot start " + args[0] + ": " + std::strerror(rc);
    ::close(err_pipe[0]);
    return result;
  }
  // The pipe is read while wait4 blocks; otherwise a program writing a lot to stderr would fill it
  // and never exit.
  PipeDrain err_drain;
  err_drain.start(err_pipe[0], 4096);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // Read straight after the program is reaped, before joining the drain, so that the drain's
  // ending is not part of the time.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  err_drain.join();
  // A replay is never signalled, so anything but a normal exit with status 0 is an error. In
  // run_one it is the other way round, and ending early is the error.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    result.error = args[0] + " --replay ended with status " + std::to_string(status);
  else if (!err_drain.kept.empty())
    result.error = args[0] + " wrote to stderr: " + err_drain.kept.substr(0, 300);
  result.cpu_seconds = timeval_seconds(usage.ru_utime) + timeval_seconds(usage.ru_stime);
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

// framescout alone in a KISS or replay mode (io_floor reads AGWPE only):
// live over KISS TCP from the engine, with --pcap and --log into `dir` for
// kiss-capture, or replaying the capture of the same frames. Returns the
// runs; `failed` is set on an error.
std::vector<RunResult> run_kiss_case(const Case& c, const std::string& framescout,
                                     const KissFiles& files, const BlasterSocket& engine,
                                     UdpSink& sink, const std::filesystem::path& dir, int runs,
                                     bool& failed) {
  std::vector<RunResult> results;
  const std::string pcap = (dir / "air.pcap").string(), log = (dir / "air.log").string();
  std::vector<std::string> args = {framescout};
  if (c.mode.replay) {
    args.insert(args.end(), {"--replay", files.pcap_path});
  } else {
    args.insert(args.end(), {"--kiss", "--ip", "127.0.0.1", "--port", std::to_string(engine.port)});
    if (c.mode.capture) args.insert(args.end(), {"--pcap", pcap, "--log", log});
  }
  // Only the size is set. repeats keeps its default of 1, so the file is served once, whole, and
  // the expected totals stay 0 as this path does not compare output.
  const StreamFiles stream{.block_bytes = std::filesystem::file_size(files.stream_path)};
  for (int r = 0; r < runs; ++r) {
    std::fprintf(stderr, "throughput: %s, %zu frames, run %d of %d\n", c.mode.name.c_str(),
                 c.frames, r + 1, runs);
    RunResult result;
    if (c.mode.replay) {
      result = run_replay(args);
    } else {
      const int stream_fd = ::open(files.stream_path.c_str(), O_RDONLY | O_CLOEXEC);
      result = run_one(args, c.mode, engine, stream, stream_fd, sink);
      ::close(stream_fd);
    }
    // Each run writes its files anew.
    std::filesystem::remove(pcap);
    // Removing a file that does not exist is not an error, so this also suits the modes that write
    // neither of the two.
    std::filesystem::remove(log);
    if (!result.error.empty()) {
      std::fprintf(stderr, "throughput: %s\n", result.error.c_str());
      failed = true;
    }
    // Failed runs are kept as well, so the list has one entry per run; failed is what marks the
    // invocation as unsuccessful.
    results.push_back(result);
  }
  return results;
}

std::expected<Case, std::string> parse_case(const std::string& text) {
  // Without a colon, find gives npos and substr takes the whole text: "udp" means 1,000,000 frames
  // and "udp:5000" means 5,000.
  auto colon = text.find(':');
  std::string name = text.substr(0, colon);
  for (const auto& mode : all_modes()) {
    if (mode.name != name) continue;
    Case c{mode, 1000000};
    if (colon != std::string::npos) {
      char* end = nullptr;
      unsigned long long n = std::strtoull(text.c_str() + colon + 1, &end, 10);
      // Text after the digits, as in "udp:10x", leaves end on the x and is refused. "udp:" leaves
      // end on the terminator but gives n = 0, which is refused like an explicit zero; main relies
      // on frames being at least 1 when it divides.
      if (*end != '\0' || n == 0) return std::unexpected("bad frame count in " + text);
      c.frames = static_cast<std::size_t>(n);
    }
    return c;
  }
  return std::unexpected("unknown mode " + name +
                         " (console-null, console-pipe, debug, udp, console-heard, console-mqtt, "
                         "console-mqtt-apart, console-metrics, console-spots, console-http4, kiss, "
                         "kiss-capture, replay; MODE:FRAMES)");
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // The default paths follow from where this program lies: started as /b/bench/throughput it
  // expects io_floor and kiss_capture in /b/bench and framescout in /b.
  std::filesystem::path here = std::filesystem::absolute(argv[0]).parent_path();
  std::string framescout = (here.parent_path() / "framescout").string();
  std::string io_floor = (here / "io_floor").string();
  const std::string kiss_capture = (here / "kiss_capture").string();
  std::vector<std::string> case_texts;
  int runs = 5;
  std::size_t block_frames = 1000000;
  uint32_t seed = 1;
  std::string baseline;
  std::vector<std::string> with_args;
  std::string broker_cpus;

  CLI::App app{"Whole-process throughput of framescout next to io_floor on one stream"};
  app.add_option("--framescout", framescout, "framescout binary")->capture_default_str();
  app.add_option("--io-floor", io_floor, "io_floor binary")->capture_default_str();
  app.add_option("--case", case_texts,
                 "MODE:FRAMES, MODE one of console-null, console-pipe, debug, udp, console-heard, "
                 "console-mqtt, console-mqtt-apart, console-metrics, console-spots, "
                 "console-http4, kiss (--kiss over TCP), kiss-capture (kiss with --pcap and "
                 "--log), replay (--replay of the capture of the kiss frames) "
                 "(default: each mode at 1000000, and console-null at 5000000)");
  app.add_option("--runs", runs, "runs of each program per case")->capture_default_str();
  app.add_option("--block", block_frames, "frames generated before the stream repeats")
      ->capture_default_str();
  app.add_option("--seed", seed, "generator seed")->capture_default_str();
  app.add_option("--baseline", baseline,
                 "a second framescout binary (another build) run side by side with the same "
                 "options, in the modes without heard list, MQTT, metrics or spots");
  app.add_option("--with", with_args,
                 "an option for an extra run of framescout side by side (repeat for more); "
                 "{hang} stands for the URL of a spot server that never answers; "
                 "give it as --with=--option");
  app.add_option("--broker-cpus", broker_cpus,
                 "CPUs (such as 0-5) for the MQTT broker and subscriber of console-mqtt-apart; "
                 "console-mqtt runs them on the driver's own");
  CLI11_PARSE(app, argc, argv);

  // The order matters. console-null at 1,000,000 comes first because its time is the base for the
  // notes of the modes after it that have the same frame count.
  if (case_texts.empty()) {
    case_texts = {"console-null:1000000",    "console-heard:1000000",
                  "console-spots:1000000",   "console-mqtt:1000000",
                  "console-metrics:1000000", "console-pipe:1000000",
                  "debug:1000000",           "udp:1000000",
                  "console-null:5000000"};
  }
  std::vector<Case> cases;
  for (const auto& text : case_texts) {
    // All cases are parsed before anything is opened or generated, so a typing error ends the
    // program at once. Bad arguments give status 2, a failed setup status 1.
    auto c = parse_case(text);
    if (!c) {
      std::fprintf(stderr, "throughput: %s\n", c.error().c_str());
      return 2;
    }
    cases.push_back(*c);
  }
  // Later code counts on both: without runs, back() would be called on empty lists, and a block of
  // 0 frames would lead to a division by zero.
  if (runs < 1 || block_frames < 1) {
    std::fprintf(stderr, "throughput: --runs and --block must be positive\n");
    return 2;
  }

  auto engine = blaster_listen();
  if (!engine) {
    std::fprintf(stderr, "throughput: %s\n", engine.error().c_str());
    return 1;
  }
  // Opened whatever the cases are, because io_floor receives the sink's port as an argument in
  // every mode.
  UdpSink sink;
  if (!sink.open()) {
    std::fprintf(stderr, "throughput: cannot open the UDP sink\n");
    return 1;
  }
  // A spot server that takes connections and never answers: the kernel
  // completes them from the backlog, nothing reads them.
  const int hang_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in hang_addr{};
  hang_addr.sin_family = AF_INET;
  hang_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t hang_len = sizeof hang_addr;
  if (hang_fd < 0 ||
      ::bind(hang_fd, reinterpret_cast<sockaddr*>(&hang_addr), sizeof hang_addr) != 0 ||
      ::listen(hang_fd, 64) != 0 ||
      ::getsockname(hang_fd, reinterpret_cast<sockaddr*>(&hang_addr), &hang_len) != 0) {
    std::fprintf(stderr, "throughput: cannot open the hanging spot server\n");
    return 1;
  }
  const std::string hang_url =
      "http://127.0.0.1:" + std::to_string(ntohs(hang_addr.sin_port)) + "/api/v1/spot";
  for (auto& a : with_args) {
    // Replaces the first {hang} in each option; 6 is the length of that text. It is done before
    // the loop over the cases, which passes these options on as they are.
    if (auto at = a.find("{hang}"); at != std::string::npos) a.replace(at, 6, hang_url);
  }

  // mkdtemp writes the name it chose over the X characters, so this has to be a writable array
  // rather than a pointer to a literal.
  char dir_template[] = "/tmp/framescout-bench-XXXXXX";
  if (!::mkdtemp(dir_template)) {
    std::fprintf(stderr, "throughput: cannot create a temporary directory\n");
    return 1;
  }
  std::filesystem::path dir = dir_template;
  MqttBroker shared_broker;
  MqttBroker apart_broker;
  // Works through pointers because a MqttBroker holds atomics and a thread and cannot be copied. A
  // broker is started only if some case uses it, so other cases do not share the machine with an
  // idle one.
  for (MqttBroker* b : {&shared_broker, &apart_broker}) {
    const bool apart = b == &apart_broker;
    if (std::none_of(cases.begin(), cases.end(),
                     [apart](const Case& c) { return c.mode.mqtt && c.mode.apart == apart; }))
      continue;
    if (apart) {
      b->cpus = parse_cpus(broker_cpus);
      if (!b->cpus) {
        std::fprintf(stderr, "throughput: console-mqtt-apart needs --broker-cpus LIST\n");
        return 2;
      }
    }
    if (!b->start(dir)) {
      std::fprintf(stderr, "throughput: cannot start the MQTT broker (/usr/sbin/mosquitto)\n");
      return 1;
    }
  }

  // Keyed by block size rather than by case: with the default block, 1,000,000 and 5,000,000
  // frames use the same files.
  std::map<std::size_t, StreamFiles> blocks;
  std::map<std::size_t, KissFiles> kiss_files;
  // framescout's median seconds in the kiss mode, by frame count, for the
  // replay's and the capture's time over it.
  std::map<std::size_t, double> kiss_seconds;
  // framescout's median seconds in console-null, by frame count, for the
  // other modes' cost over plain console output.
  std::map<std::size_t, double> console_seconds;
  std::vector<std::string> rows;
  std::vector<std::string> notes;
  bool failed = false;
  for (const auto& c : cases) {
    if (c.mode.kiss || c.mode.replay) {
      if (!kiss_files.contains(c.frames)) {
        std::fprintf(stderr, "throughput: writing %zu KISS frames and their capture\n", c.frames);
        auto files = generate_kiss(kiss_capture, dir, c.frames, seed);
        if (!files) {
          std::fprintf(stderr, "throughput: %s\n", files.error().c_str());
          return 1;
        }
        kiss_files.emplace(c.frames, *files);
      }
      const Summary fs = summarize(
          run_kiss_case(c, framescout, kiss_files.at(c.frames), *engine, sink, dir, runs, failed));
      const double frames = static_cast<double>(c.frames);
      // Only framescout runs here, so the last eight of the table's fourteen cells stay empty.
      rows.push_back(
          "| " + c.mode.name + " | " + with_commas(c.frames) + " | " + fixed(fs.seconds, 3) +
          " | " + with_commas(static_cast<std::size_t>(fs.seconds > 0 ? frames / fs.seconds : 0)) +
          " | " + fixed(fs.cpu_seconds, 3) + " | " + fixed(fs.rss_mib, 1) + " | | | | | | | | |");
      // Notes for kiss-capture and replay need a kiss case with the same frame count earlier in
      // the list; without one they are simply left out.
      if (c.mode.name == "kiss") kiss_seconds[c.frames] = fs.seconds;
      if (const auto base = kiss_seconds.find(c.frames);
          c.mode.name != "kiss" && base != kiss_seconds.end() && base->second > 0)
        notes.push_back(c.mode.name + " " + with_commas(c.frames) + ": framescout " +
                        fixed(fs.seconds, 3) + " s, " + fixed(fs.seconds / base->second, 3) +
                        "x its kiss time");
      continue;
    }
    // With a block of 1,000,000, a case of 5,000,000 frames uses size 1,000,000 and repeats it 5
    // times, while a case of 300 gets a block of 300 served once. 2,500,000 is refused, since only
    // whole blocks are sent.
    std::size_t size = std::min(c.frames, block_frames);
    if (c.frames % size != 0) {
      std::fprintf(stderr, "throughput: %zu frames is not a multiple of the block of %zu\n",
                   c.frames, size);
      return 2;
    }
    if (!blocks.contains(size)) {
      std::fprintf(stderr, "throughput: generating %zu frames\n", size);
      auto files = generate(dir, size, seed);
      if (!files) {
        std::fprintf(stderr, "throughput: %s\n", files.error().c_str());
        return 1;
      }
      blocks.emplace(size, *files);
    }
    // A copy, so that the repeats of this case do not end up in the cached entry.
    StreamFiles stream = blocks.at(size);
    stream.repeats = c.frames / size;
    const std::string& costs_path = stream.costs_path;
    int stream_fd = ::open(stream.stream_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (stream_fd < 0) {
      std::fprintf(stderr, "throughput: cannot open %s\n", stream.stream_path.c_str());
      return 1;
    }
    // What both programs should write for the frames of the stream.
    std::size_t expected_console =
        stream.repeats * (c.mode.debug ? stream.debug_bytes : stream.console_bytes);
    std::size_t expected_datagrams = stream.repeats * stream.datagrams;

    std::string port = std::to_string(engine->port);
    std::string uport = std::to_string(sink.port);
    std::vector<std::string> fs_args = {framescout, "--ip", "127.0.0.1", "--port", port};
    if (c.mode.debug) fs_args.push_back("--debug");
    if (c.mode.udp) fs_args.insert(fs_args.end(), {"--uip", "127.0.0.1", "--uport", uport});
    if (c.mode.heard) fs_args.insert(fs_args.end(), {"--heard", (dir / "heard.json").string()});
    MqttBroker& broker = c.mode.apart ? apart_broker : shared_broker;
    if (c.mode.mqtt)
      fs_args.insert(fs_args.end(), {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port),
                                     "--mqtt-prefix", "bench"});
    // The broker is shared by the cases that use it, so the messages of this case are counted from
    // here.
    const std::size_t mqtt_before = broker.messages;
    if (c.mode.metrics)
      fs_args.insert(fs_args.end(), {"--metrics", std::to_string(free_loopback_port())});
    LiveReaders live;
    if (c.mode.live_readers > 0) {
      const uint16_t http_port = free_loopback_port();
      fs_args.insert(fs_args.end(), {"--http", "127.0.0.1:" + std::to_string(http_port)});
      // The readers start before framescout does and retry until its port answers.
      live.start(http_port, c.mode.live_readers);
    }
    if (c.mode.spots) fs_args.insert(fs_args.end(), {"--heardmap", "--heardmap-alt", hang_url});
    // io_floor is told only the kind of output to produce. Modes that add heard lists, MQTT,
    // metrics, spots or readers are measured against plain console output, so their ratio includes
    // the cost of the extra.
    std::string floor_mode = c.mode.debug ? "debug" : (c.mode.udp ? "udp" : "console");
    std::vector<std::string> floor_args = {io_floor, port, costs_path, floor_mode, uport};
    std::vector<std::string> per_read_args = {io_floor, port, costs_path, floor_mode + "-per-read",
                                              uport};
    // Copied only after all options of the mode have been added, so the baseline gets the same
    // command line with just the binary exchanged.
    std::vector<std::string> baseline_args = fs_args;
    baseline_args[0] = baseline;
    std::vector<std::string> extended_args = fs_args;
    extended_args.insert(extended_args.end(), with_args.begin(), with_args.end());
    // framescout, the two floors, then the side-by-side runs asked for.
    std::vector<const std::vector<std::string>*> programs = {&fs_args, &floor_args, &per_read_args};
    const bool with_baseline = !baseline.empty() && c.mode.plain();
    // Index 0 always belongs to framescout itself, so 0 can stand for a program that was not asked
    // for; beside relies on this.
    const std::size_t baseline_at = with_baseline ? programs.size() : 0;
    if (with_baseline) programs.push_back(&baseline_args);
    const std::size_t with_at = with_args.empty() ? 0 : programs.size();
    if (!with_args.empty()) programs.push_back(&extended_args);
    const int count = static_cast<int>(programs.size());

    // Sized once and not resized later, which keeps the three references below valid while results
    // are added to the inner lists.
    std::vector<std::vector<RunResult>> program_runs(programs.size());
    std::vector<RunResult>& fs_runs = program_runs[0];
    std::vector<RunResult>& floor_runs = program_runs[1];
    std::vector<RunResult>& per_read_runs = program_runs[2];
    for (int r = 0; r < runs; ++r) {
      std::fprintf(stderr, "throughput: %s, %zu frames, run %d of %d\n", c.mode.name.c_str(),
                   c.frames, r + 1, runs);
      // Rotate which program goes first so that none always runs on a warmer
      // machine.
      for (int k = 0; k < count; ++k) {
        // With three programs the second round, r = 1, goes 1, 2, 0. Results are stored by turn,
        // not by k, so each list holds one program's runs whatever the order.
        int turn = (r + k) % count;
        RunResult result = run_one(*programs[turn], c.mode, *engine, stream, stream_fd, sink);
        if (!result.error.empty()) {
          std::fprintf(stderr, "throughput: %s\n", result.error.c_str());
          failed = true;
        }
        program_runs[turn].push_back(result);
      }
    }

    ::close(stream_fd);
    // Must happen before live goes out of scope at the end of this case, and before its byte count
    // is read.
    if (c.mode.live_readers > 0) {
      live.join();
      notes.push_back(c.mode.name + ": bytes the " + std::to_string(c.mode.live_readers) +
                      " readers of /events received from all runs " + with_commas(live.bytes));
    }
    if (c.mode.mqtt) {
      // Messages may still be on their way through the broker when the last run ends, so the
      // difference is taken only once the count is steady.
      broker.settle();
      notes.push_back(c.mode.name + ": events the subscriber received from all runs " +
                      std::to_string(broker.messages - mqtt_before) + " of " +
                      std::to_string(runs * (expected_datagrams + 1)) +
                      " (with the status events; the first frames come before the broker "
                      "connection is up, and more than 1,000 waiting are dropped)");
    }
    Summary fs = summarize(fs_runs);
    Summary fl = summarize(floor_runs);
    Summary pr = summarize(per_read_runs);
    // Like the kiss times, this is a base only for cases further down the list with the same
    // number of frames.
    if (c.mode.name == "console-null") console_seconds[c.frames] = fs.seconds;
    if (const auto base = console_seconds.find(c.frames);
        c.mode.name != "console-null" && base != console_seconds.end() && base->second > 0) {
      notes.push_back(c.mode.name + " " + with_commas(c.frames) + ": framescout " +
                      fixed(fs.seconds, 3) + " s, " + fixed(fs.seconds / base->second, 3) +
                      "x its console-null time");
    }
    double frames = static_cast<double>(c.frames);
    rows.push_back(
        "| " + c.mode.name + " | " + with_commas(c.frames) + " | " + fixed(fs.seconds, 3) + " | " +
        with_commas(static_cast<std::size_t>(fs.seconds > 0 ? frames / fs.seconds : 0)) + " | " +
        fixed(fs.cpu_seconds, 3) + " | " + fixed(fs.rss_mib, 1) + " | " + fixed(fl.seconds, 3) +
        " | " + with_commas(static_cast<std::size_t>(fl.seconds > 0 ? frames / fl.seconds : 0)) +
        " | " + fixed(fl.cpu_seconds, 3) + " | " + fixed(fl.rss_mib, 1) + " | " +
        fixed(fl.seconds > 0 ? fs.seconds / fl.seconds : 0, 2) + " | " + fixed(pr.seconds, 3) +
        " | " + fixed(pr.cpu_seconds, 3) + " | " +
        fixed(pr.seconds > 0 ? fs.seconds / pr.seconds : 0, 2) + " |");
    // Side by side with framescout itself: time and CPU over framescout's,
    // and the peak RSS.
    auto beside = [&](std::size_t at, const std::string& label) {
      if (at == 0) return;
      // Ratios are relative to framescout's medians of the same case: 1.2 s beside 1.0 s is
      // printed as 1.200x, so values above 1 mean slower than framescout.
      Summary other = summarize(program_runs[at]);
      notes.push_back(c.mode.name + " " + with_commas(c.frames) + ": " + label + " " +
                      fixed(other.seconds, 3) + " s (" +
                      fixed(fs.seconds > 0 ? other.seconds / fs.seconds : 0, 3) + "x), CPU " +
                      fixed(other.cpu_seconds, 3) + " s (" +
                      fixed(fs.cpu_seconds > 0 ? other.cpu_seconds / fs.cpu_seconds : 0, 3) +
                      "x), peak RSS " + fixed(other.rss_mib, 1) + " MiB");
    };
    beside(baseline_at, "baseline " + baseline);
    std::string with_text;
    for (const auto& a : with_args) with_text += " " + a;
    beside(with_at, "with" + with_text);

    // Both programs must have done the same output work, or the ratio means
    // nothing.
    if (c.mode.pipe) {
      // Only the last run of each program is compared. back() is valid because runs is at least 1
      // and each run adds a result, even a failed one.
      const RunResult& a = fs_runs.back();
      const RunResult& b = floor_runs.back();
      const RunResult& p = per_read_runs.back();
      std::string line = c.mode.name + ": stdout bytes framescout " +
                         std::to_string(a.stdout_bytes) + ", io_floor " +
                         std::to_string(b.stdout_bytes) + ", per-read io_floor " +
                         std::to_string(p.stdout_bytes) +
                         " (frames alone: " + std::to_string(expected_console) + ")";
      // The programs are compared with each other and not with expected_console, which covers the
      // frames alone and leaves out the other lines a run prints.
      if (a.stdout_bytes != b.stdout_bytes || a.stdout_bytes != p.stdout_bytes) {
        line += " MISMATCH";
      }
      if (!a.saw_closed_line) line += "; framescout's output did not end with the closed line";
      notes.push_back(line);
    }
    if (c.mode.udp) {
      const RunResult& a = fs_runs.back();
      const RunResult& b = floor_runs.back();
      const RunResult& p = per_read_runs.back();
      notes.push_back(c.mode.name + ": datagrams received from framescout " +
                      std::to_string(a.datagrams) + " (" + std::to_string(a.datagram_bytes) +
                      " bytes), from io_floor " + std::to_string(b.datagrams) + " (" +
                      std::to_string(b.datagram_bytes) + " bytes), from per-read io_floor " +
                      std::to_string(p.datagrams) + " (" + std::to_string(p.datagram_bytes) +
                      " bytes), expected " + std::to_string(expected_datagrams + 1) +
                      " with the status event");
    }
  }
  // Stopping the sink and the brokers joins their threads, which must happen before the objects
  // are destroyed. The directory is removed last, when the brokers using files in it have ended.
  sink.close();
  shared_broker.stop();
  apart_broker.stop();
  std::filesystem::remove_all(dir);

  // The table is the first thing this function itself writes to standard output, so it can be
  // redirected to a file apart from the progress on stderr.
  std::printf(
      "| mode | frames | framescout s | framescout frames/s | framescout CPU s | framescout peak "
      "RSS MiB | io_floor s | io_floor frames/s | io_floor CPU s | io_floor peak RSS MiB | "
      "ratio | per-read floor s | per-read floor CPU s | ratio to per-read |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& row : rows) std::printf("%s\n", row.c_str());
  std::printf(
      "\nMedians of %d runs each (peak RSS: the largest of the runs); the ratio is "
      "framescout's time over io_floor's (one write per frame), the ratio to per-read over "
      "io_floor's writing once per read.\n",
      runs);
  for (const auto& note : notes) std::printf("%s\n", note.c_str());
  // A failed run does not stop the others or suppress the table; it shows in the exit status, so
  // scripts should check that before using the numbers.
  return failed ? 1 : 0;
}
