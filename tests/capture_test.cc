// framescout --kiss with --pcap and --log against a KISS TNC on loopback that
// the test drives frame by frame: what the files hold (read back with the log
// parser and dissected by tshark), appending to an existing capture, refusing
// one of another kind, and opening both anew on SIGHUP.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/fd.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/kiss_tnc.h"
#include "fixtures/loopback.h"
#include "fixtures/process.h"
#include "fixtures/tshark.h"
#include "frame/log_line.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes ui(Station source, std::vector<Station> hops, int repeated, const Bytes& info) {
  return aprs_ax25(std::move(source), std::move(hops), repeated, 0x03, info);
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes every_byte() {
  Bytes out;
  for (int b = 0; b < 256; ++b) out.push_back(static_cast<uint8_t>(b));
  return out;
}

/// One frame the TNC sends on `port`, where its information starts, and
/// what tshark's full dissection of it shows (besides the KISS port).
struct Sent {
  Bytes ax25;
  uint8_t port = 0;
  size_t info_at = 0;
  std::vector<std::string> shown;
};

const Sent BEACON{ui({"N0CALL", 9}, {{"WIDE1", 1}, {"WIDE2", 1}}, 1,
                     text_bytes("!4903.50N/07201.75W-Test beacon")),
                  0,
                  30,
                  {"AX.25, Src: N0CALL-9, Dst: APRS", "Via 1: WIDE1-1", "Via 2: WIDE2-1",
                   "Control field: U, func=UI (0x03)", "Protocol ID: No L3 (0xf0)"}};
const Sent BINARY{ui({"N0CALL", 1}, {}, 0, every_byte()),
                  1,
                  16,
                  {"AX.25, Src: N0CALL-1, Dst: APRS", "Control field: U, func=UI (0x03)"}};
const Sent I_FRAME{
    ax25_bytes(
        {.destination = {"N0CALL", 1}, .source = {"N0CALL", 0}, .body = {0x32, 0xF0, 'h', 'i'}}),
    0,
    16,
    {"AX.25, Src: N0CALL, Dst: N0CALL-1", "Control field: I P, N(R)=1, N(S)=1 (0x32)"}};

/// The test's TNC, sending Sent frames.
struct Tnc : KissTnc {
  bool send(const Sent& frame) { return KissTnc::send(frame.ax25, frame.port); }
};

/// Polls `done` every 20 ms until it is true or `timeout` has passed.
template <typename Done>
bool wait_until(std::chrono::milliseconds timeout, Done done) {
  for (auto end = std::chrono::steady_clock::now() + timeout; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(20000);
  }
  return true;
}

/// A temporary directory, removed at the end.
struct TempDir {
  fs::path path = [] {
    char name[] = "/tmp/framescout-capture-XXXXXX";
    return fs::path(::mkdtemp(name));
  }();
  ~TempDir() { fs::remove_all(path); }
};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(file_bytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The program against `tnc`, on KISS ports 0 and 1, with `more`.
Process start_scout(const Tnc& tnc, std::vector<std::string> more) {
  std::vector<std::string> args = {framescout_binary(), "--kiss",    "--ip", "127.0.0.1", "--port",
                                   tnc.port_text(),     "--channel", "0,1"};
  args.insert(args.end(), more.begin(), more.end());
  return start_process(args);
}

/// Sends `frames` one after another, each once the listing shows the one
/// before: the files are written out before the listing in every loop turn.
void send_all(Tnc& tnc, Process& scout, const std::vector<Sent>& frames, size_t listed_before) {
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(tnc.send(frames[i]));
    ASSERT_TRUE(wait_stdout(scout, "] N0CALL", 5s, listed_before + i + 1))
        << scout.out << scout.err;
  }
}

/// The log's lines read back: each UI line gives the frame sent, on its
/// channel, at a time within [from_ms, to_ms]; another frame gives its type.
void expect_log(const fs::path& path, const std::vector<Sent>& frames, int64_t from_ms,
                int64_t to_ms) {
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), frames.size()) << file_bytes(path);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto record = parse_log_line(lines[i]);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->channel, frames[i].port);
    EXPECT_GE(record->unix_ms, from_ms);
    EXPECT_LE(record->unix_ms, to_ms);
    if (frames[i].ax25 == I_FRAME.ax25) {
      EXPECT_EQ(record->kind, LogKind::OTHER);
      EXPECT_EQ(record->frame_type, "I S1 R1");
      EXPECT_EQ(record->addresses, "N0CALL>N0CALL-1");
    } else {
      EXPECT_EQ(record->kind, LogKind::UI);
      EXPECT_EQ(record->ax25, frames[i].ax25);
    }
  }
}

/// tshark -V of the capture at `path` shows each of `frames`, and no more.
void expect_dissected(const fs::path& path, const std::vector<Sent>& frames) {
  const std::string tshark = tshark_path();
  if (tshark.empty()) {
    std::fprintf(stderr, "tshark is not installed: the capture is not dissected\n");
    return;
  }
  const ProcessResult r = run_process({tshark, "-r", path.string(), "-V"}, 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each frame's dissection, from its "Frame N:" line to the next.
  std::vector<std::string> parts;
  for (size_t at = r.out.find("Frame 1:"); at != std::string::npos;) {
    const size_t next = r.out.find("\nFrame " + std::to_string(parts.size() + 2) + ":", at);
    parts.push_back(r.out.substr(at, next == std::string::npos ? next : next - at));
    at = next == std::string::npos ? next : next + 1;
  }
  ASSERT_EQ(parts.size(), frames.size()) << r.out;
  // The information of each, whole (the full dissection shortens it).
  const ProcessResult data =
      run_process({tshark, "-r", path.string(), "-T", "fields", "-e", "data.data"}, 30s);
  std::string want_data;
  for (const Sent& f : frames) want_data += hex_text(std::span(f.ax25).subspan(f.info_at)) + "\n";
  EXPECT_EQ(data.out, want_data);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::vector<std::string> want = frames[i].shown;
    want.push_back("Encapsulation type: AX.25 with KISS header");
    want.push_back("KISS: Data frame, Port " + std::to_string(frames[i].port));
    for (const std::string& line : want)
      EXPECT_NE(parts[i].find(line), std::string::npos) << line << "\n" << parts[i];
  }
}

TEST(Capture, EveryFrameGoesToTheCaptureAndTheLog) {
  TempDir dir;
  const fs::path pcap = dir.path / "air.pcap", log = dir.path / "air.log";
  Tnc tnc;
  const int64_t from = unix_micros_now() / 1000;
  Process scout = start_scout(tnc, {"--pcap", pcap.string(), "--log", log.string()});
  StopAtEnd stop{scout};
  ASSERT_TRUE(tnc.accept_within(5s));
  const std::vector<Sent> frames = {BEACON, BINARY, I_FRAME};
  send_all(tnc, scout, frames, 0);
  // Written while the run goes on, not only at its end.
  expect_log(log, frames, from, unix_micros_now() / 1000);
  expect_dissected(pcap, frames);
}

TEST(Capture, AppendsToAnExistingCaptureOfItsKind) {
  TempDir dir;
  const fs::path pcap = dir.path / "air.pcap", log = dir.path / "air.log";
  const std::vector<std::vector<Sent>> runs = {{BEACON}, {I_FRAME, BINARY}};
  std::vector<Sent> all;
  for (const auto& frames : runs) {
    Tnc tnc;
    Process scout = start_scout(tnc, {"--pcap", pcap.string(), "--log", log.string()});
    StopAtEnd stop{scout};
    ASSERT_TRUE(tnc.accept_within(5s));
    send_all(tnc, scout, frames, 0);
    stop_process(scout);
    all.insert(all.end(), frames.begin(), frames.end());
  }
  expect_log(log, all, 0, unix_micros_now() / 1000);
  expect_dissected(pcap, all);
}

TEST(Capture, RefusesAFileItCannotAppendTo) {
  TempDir dir;
  // A pcap file of Ethernet frames, and a file that is no pcap file at all.
  const std::array<uint32_t, 6> ethernet = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
  const std::string ethernet_file(reinterpret_cast<const char*>(ethernet.data()), 24);
  struct Case {
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {ethernet_file, "different linktype, cannot append to file"},
      {std::string(100, 'x') + "\n", "not a pcap file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path pcap = dir.path / "other.pcap";
    std::ofstream(pcap, std::ios::binary) << c.content;
    Tnc tnc;
    const ProcessResult r = run_process({framescout_binary(), "--kiss", "--ip", "127.0.0.1",
                                         "--port", tnc.port_text(), "--pcap", pcap.string()});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("Error: --pcap: " + pcap.string() + ": " + c.message), std::string::npos)
        << r.err;
    EXPECT_EQ(file_bytes(pcap), c.content);
  }
}

TEST(Capture, HangUpOpensBothFilesAnewAtTheirPaths) {
  TempDir dir;
  const fs::path pcap = dir.path / "air.pcap", log = dir.path / "air.log";
  Tnc tnc;
  Process scout = start_scout(tnc, {"--pcap", pcap.string(), "--log", log.string()});
  StopAtEnd stop{scout};
  ASSERT_TRUE(tnc.accept_within(5s));
  send_all(tnc, scout, {BEACON, I_FRAME}, 0);
  // As logrotate does: the files are moved away, then the program is told.
  fs::rename(pcap, dir.path / "air.pcap.1");
  fs::rename(log, dir.path / "air.log.1");
  ASSERT_EQ(::kill(scout.pid, SIGHUP), 0);
  ASSERT_TRUE(wait_until(5s, [&] { return fs::exists(pcap) && fs::exists(log); }));
  send_all(tnc, scout, {BINARY, BEACON}, 2);
  expect_log(dir.path / "air.log.1", {BEACON, I_FRAME}, 0, unix_micros_now() / 1000);
  expect_log(log, {BINARY, BEACON}, 0, unix_micros_now() / 1000);
  expect_dissected(dir.path / "air.pcap.1", {BEACON, I_FRAME});
  expect_dissected(pcap, {BINARY, BEACON});
  // The program goes on, and HUP did not end it.
  stop_process(scout);
  EXPECT_EQ(scout.term_signal, SIGTERM) << scout.err;
}

}  // namespace
