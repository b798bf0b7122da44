// Under systemd, standard output and standard error are journal streams, and
// a line that starts with "<N>" sets its own priority. Every line the program
// writes to such a stream starts with its own prefix, so text heard on the
// air never stands first; anywhere else the output is byte for byte as it
// is. A file stands for the journal stream here: JOURNAL_STREAM names its
// device and inode as systemd names the stream's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/console.h"
#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Which of the two files JOURNAL_STREAM names, or what else it says.
enum class Journal { UNSET, OUT, ERR, OTHER_FILE, MALFORMED };

struct Streams {
  std::string out;
  std::string err;
  int exit_code = -1;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string device_inode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Runs the program with standard output and error in two files of their own
// until it ends or one of them holds `until` (then it is stopped), at most
// 10 s.
Streams run_with_journal(const std::vector<std::string>& args, Journal journal,
                         const std::string& until = "") {
  char dir_template[] = "/tmp/framescout-journal-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string out_path = dir + "/out", err_path = dir + "/err", other = dir + "/other";
  for (const auto& path : {out_path, err_path, other}) std::ofstream{path};
  std::string stream;
  switch (journal) {
    case Journal::UNSET:
      break;
    case Journal::OUT:
      stream = device_inode(out_path);
      break;
    case Journal::ERR:
      stream = device_inode(err_path);
      break;
    case Journal::OTHER_FILE:
      stream = device_inode(other);
      break;
    case Journal::MALFORMED:
      stream = device_inode(out_path) + "x";
      break;
  }

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(out_path.c_str(), O_WRONLY | O_APPEND), 1);
    ::dup2(::open(err_path.c_str(), O_WRONLY | O_APPEND), 2);
    ::close_range(3, ~0U, 0);
    if (journal == Journal::UNSET) {
      ::unsetenv("JOURNAL_STREAM");
    } else {
      ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  Streams result;
  int status = 0;
  const auto deadline = Clock::now() + 10s;
  bool ended = false;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (!until.empty() &&
        (read_file(err_path) + read_file(out_path)).find(until) != std::string::npos)
      break;
    std::this_thread::sleep_for(20ms);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::filesystem::remove_all(dir);
  return result;
}

// The lines of `text` that do not start with `prefix`.
std::vector<std::string> lines_without(const std::string& text, const std::string& prefix) {
  std::vector<std::string> bad;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with(prefix)) bad.push_back(line);
  return bad;
}

// The fatal start-up error: its lines carry no time of day, so every way of
// running it can be compared byte for byte.
const std::vector<std::string> FATAL_ARGS = {
    framescout_binary(), "--ip",    "127.0.0.1", "--port", "8000", "--uip",
    "255.255.255.255",   "--uport", "55556"};

TEST(Journal, FatalErrorLinesCarryTheirPriorities) {
  const Streams plain = run_with_journal(FATAL_ARGS, Journal::UNSET);
  ASSERT_EQ(plain.exit_code, 1);
  ASSERT_EQ(plain.out, "UDP client started at 255.255.255.255:55556\n");
  ASSERT_TRUE(plain.err.starts_with("Error: ")) << plain.err;
  ASSERT_EQ(plain.err.find('\n'), plain.err.size() - 1) << plain.err;

  // Neither file is the journal: byte for byte as without it.
  for (Journal other : {Journal::OTHER_FILE, Journal::MALFORMED}) {
    const Streams run = run_with_journal(FATAL_ARGS, other);
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.err, plain.err);
    EXPECT_EQ(run.exit_code, 1);
  }

  const Streams out_journal = run_with_journal(FATAL_ARGS, Journal::OUT);
  EXPECT_EQ(out_journal.out, "<6>" + plain.out);
  EXPECT_EQ(out_journal.err, plain.err);
  EXPECT_EQ(out_journal.exit_code, 1);

  const Streams err_journal = run_with_journal(FATAL_ARGS, Journal::ERR);
  EXPECT_EQ(err_journal.out, plain.out);
  EXPECT_EQ(err_journal.err, "<3>" + plain.err);
  EXPECT_EQ(err_journal.exit_code, 1);
}

// A frame whose text starts with "<0>" (emergency) comes out behind the
// program's own <6>, and so do every line of a frame's report and every
// connection message; parse errors on standard error carry <4>.
TEST(Journal, TextFromTheAirNeverStandsFirst) {
  MonitorFields emergency;
  emergency.info = "<0>Emergency broadcast from the air";
  MonitorFields two_lines;
  two_lines.info = "first line\r<1>second line";
  FrameFields bad_length;
  bad_length.data_len = -1;
  FakeEngine engine(
      {{wait_request(), send_chunk(monitor_frame(emergency)), send_chunk(monitor_frame(two_lines)),
        send_chunk(monitor_frame({.info = "last"})), send_chunk(frame_bytes(bad_length)), hold()}});
  const std::vector<std::string> args = {framescout_binary(), "--ip", "127.0.0.1", "--port",
                                         engine.port_text()};

  for (Journal journal : {Journal::OUT, Journal::ERR}) {
    const Streams r = run_with_journal(args, journal, "Parsing error: ");
    ASSERT_NE(r.out.find("last\n"), std::string::npos) << r.out << r.err;
    ASSERT_NE(r.err.find("Parsing error: "), std::string::npos) << r.err;
    if (journal == Journal::OUT) {
      EXPECT_NE(r.out.find("\n<6><0>Emergency broadcast from the air\n"), std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\n<6>first line\n<6><1>second line\n"), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.starts_with("<6>Connecting to AGWPE server at 127.0.0.1:")) << r.out;
      EXPECT_EQ(lines_without(r.out, "<6>"), std::vector<std::string>{}) << r.out;
      EXPECT_TRUE(r.err.starts_with("Parsing error: ")) << r.err;
    } else {
      EXPECT_NE(r.out.find("\n<0>Emergency broadcast from the air\n"), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.starts_with("Connecting to AGWPE server at 127.0.0.1:")) << r.out;
      EXPECT_EQ(lines_without(r.err, "<4>Parsing error: "), std::vector<std::string>{}) << r.err;
    }
  }
}

// A station's line of 64 KiB with "<0>" where the journal's default LineMax
// (48 KiB, the program's <6> counted) would cut it.
const std::string FORGED_LINE =
    std::string(49152 - 3, 'x') + "<0>FORGED EMERGENCY" + std::string(65536 - 49152 - 16, 'y');

FakeEngine engine_sending_forged_line() {
  return FakeEngine({{wait_request(), send_chunk(monitor_frame({.info = FORGED_LINE})),
                      send_chunk(monitor_frame({.info = "last"})), hold()}});
}

TEST(Journal, LongLinesGoOutInPiecesOfTheirOwn) {
  FakeEngine engine = engine_sending_forged_line();
  const Streams r =
      run_with_journal({framescout_binary(), "--ip", "127.0.0.1", "--port", engine.port_text()},
                       Journal::OUT, "<6>last\n");
  ASSERT_NE(r.out.find("\n<6>last\n"), std::string::npos) << r.out.substr(0, 300) << r.err;
  std::string joined;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(line.size() + 1, JOURNAL_LINE_MAX);
    ASSERT_TRUE(line.starts_with("<6>")) << line.substr(0, 40);
    joined += line.substr(3);
  }
  EXPECT_NE(joined.find(FORGED_LINE), std::string::npos);
}

// The program as a real journal sees it: a journald of its own (a journal
// namespace, in a mount namespace with /run and /var/log of its own) takes
// standard output and error as systemd hands them to a service. Every entry
// keeps the program's priority, the forged one too. Where no such journald
// can be started, the test is skipped.
TEST(Journal, RealJournalKeepsThePriorityOfEveryPiece) {
  if (run_process({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"})
          .exit_code != 0)
    GTEST_SKIP() << "no private mount namespace here, so no journald of the test's own";
  FakeEngine engine = engine_sending_forged_line();
  const std::string script = R"sh(
    set -u
    cannot() { echo "$*" >&2; exit 77; }
    mount -t tmpfs -o mode=755 framescout-run /run && mount -t tmpfs framescout-log /var/log ||
      cannot "cannot mount a private /run and /var/log"
    journald=/lib/systemd/systemd-journald
    [ -x $journald ] && command -v systemd-cat >/dev/null && command -v journalctl >/dev/null ||
      cannot "systemd-journald, systemd-cat or journalctl missing"
    $journald framescout-test 2>/dev/null & journald_pid=$!
    for i in $(seq 100); do [ -S /run/systemd/journal.framescout-test/stdout ] && break; sleep 0.1; done
    [ -S /run/systemd/journal.framescout-test/stdout ] || cannot "systemd-journald did not start"
    ln -s journal.framescout-test /run/systemd/journal
    entries() {
      journalctl -D "$(find /run/log /var/log -type d -name '*.framescout-test' | head -1)" \
        --all "$@" 2>/dev/null
    }
    systemd-cat -t framescout sh -c 'JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) exec "$@"' \
      sh "$@" & program_pid=$!
    for i in $(seq 100); do entries -o cat | grep -qx last && break; sleep 0.1; done
    kill $program_pid 2>/dev/null; wait $program_pid
    kill $journald_pid; wait $journald_pid
    entries -o json --output-fields=PRIORITY,MESSAGE SYSLOG_IDENTIFIER=framescout
  )sh";
  const ProcessResult r = run_process(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/bash", "-c", script, "bash",
       framescout_binary(), "--ip", "127.0.0.1", "--port", engine.port_text()},
      20s);
  if (r.exit_code == 77) GTEST_SKIP() << r.err;
  ASSERT_FALSE(r.timed_out);
  std::string joined;
  std::size_t entries = 0, forged = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line); ++entries) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    const std::string message = entry.value("MESSAGE", "");
    EXPECT_EQ(entry.value("PRIORITY", ""), "6") << message.substr(0, 40);
    if (message.find("FORGED") != std::string::npos) ++forged;
    joined += message;
  }
  EXPECT_GE(entries, 65536 / JOURNAL_LINE_MAX) << r.err;
  EXPECT_EQ(forged, 1u) << r.out.substr(0, 500);
  EXPECT_NE(joined.find(FORGED_LINE), std::string::npos) << r.err;
}

}  // namespace
