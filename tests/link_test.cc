// End-to-end tests of the link loop: the real program against the fake
// engine on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"
#include "frame/dump.h"
#include "wire/agwpe_frame.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Process start_framescout(const FakeEngine& engine, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {framescout_binary(), "--ip", "127.0.0.1", "--port",
                                   engine.port_text()};
  args.insert(args.end(), extra.begin(), extra.end());
  return start_process(args);
}

std::string connecting_line(const FakeEngine& engine) {
  return "Connecting to AGWPE server at 127.0.0.1:" + engine.port_text() + "\n";
}

std::vector<uint8_t> request_bytes(uint8_t channel) {
  auto r = monitor_request(channel);
  return {r.begin(), r.end()};
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from),
          v.begin() + static_cast<std::ptrdiff_t>(std::min(to, v.size()))};
}

// "Full Read (hex):" followed by the hex view of `raw`: one frame's dump.
std::string full_read(const std::vector<uint8_t>& raw) {
  return "Full Read (hex):\n" + hex_lines(raw) + "\nRaw Header:\n";
}

// The split frame is dumped once, when its last byte arrives; nothing shows
// for the incomplete states. The frame is on port 0 while channel 3 is
// monitored, and is dumped all the same.
TEST(Link, SplitFrameIsDumpedOnceWhenComplete) {
  auto frame = monitor_frame({});
  auto marker = frame_bytes(7, 'T', "MARK", "ER", "");
  FakeEngine engine(
      {{wait_request(), send_chunk(slice(frame, 0, 20)), pause_ms(150),
        send_chunk(slice(frame, 20, 40)), pause_ms(150), send_chunk(slice(frame, 40, frame.size())),
        pause_ms(50), send_chunk(marker), hold()}});
  Process p = start_framescout(engine, {"--channel", "3", "--debug"});
  ASSERT_TRUE(wait_stdout(p, "  Port: 7\n", 5s)) << p.out << p.err;
  ASSERT_TRUE(wait_stdout(p, "Payload (ascii):\n", 2s, 2));
  stop_process(p);

  EXPECT_EQ(engine.connection(0).received, request_bytes(3));
  const std::string head = connecting_line(engine) +
                           "Sent monitor command on channel 3. Waiting for frames...\n"
                           "----------\n";
  EXPECT_TRUE(p.out.starts_with(head)) << p.out;
  EXPECT_EQ(count_of(p.out, "Full Read (hex):"), 2u);
  size_t first = p.out.find(full_read(frame));
  size_t second = p.out.find(full_read(marker));
  EXPECT_NE(first, std::string::npos) << p.out;
  EXPECT_LT(first, second);
  EXPECT_NE(p.out.find("  Port: 0\n  Data Kind: 'U' (as char)\n  Call From: N0CALL-9\n"),
            std::string::npos);
  EXPECT_EQ(p.err, "");
}

TEST(Link, FramesOfOneChunkAreHandledInStreamOrder) {
  auto chunk = join_bytes({monitor_frame({.call_from = "N0CALL-1", .info = "first"}),
                           monitor_frame({.call_from = "N0CALL-2", .info = "second"}),
                           monitor_frame({.call_from = "N0CALL-3", .info = "third"})});
  FakeEngine engine({{wait_request(), send_chunk(chunk), hold()}});
  Process p = start_framescout(engine);
  ASSERT_TRUE(wait_stdout(p, "third\n", 5s)) << p.out << p.err;
  stop_process(p);
  size_t a = p.out.find("N0CALL-1>APRS");
  size_t b = p.out.find("N0CALL-2>APRS");
  size_t c = p.out.find("N0CALL-3>APRS");
  ASSERT_NE(a, std::string::npos) << p.out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(p.err, "");
}

TEST(Link, RefusedConnectionGivesTheThreeLineCycle) {
  FakeEngine engine;
  engine.refuse();
  Process p = start_framescout(engine);
  ASSERT_TRUE(wait_stdout(p, "Disconnected. Reconnecting in 5000 ms...\n", 5s)) << p.out << p.err;
  ASSERT_TRUE(wait_stderr(p, "\n", 1s));
  stop_process(p);
  EXPECT_EQ(p.out, connecting_line(engine) + "Disconnected. Reconnecting in 5000 ms...\n");
  EXPECT_EQ(p.err, "Failed to connect: Connection refused (os error 111)\n");
  EXPECT_EQ(engine.connection_count(), 0u);
}

// The first connection ends in the middle of a frame; the second one starts
// afresh, about 5 s later (a stop and continue in the wait does not cut it
// short), with a new monitor request and none of the earlier bytes.
TEST(Link, ReconnectsAfterTheDelayWithNothingCarriedOver) {
  auto unfinished = monitor_frame({.call_from = "OLD-1", .info = "never completed"});
  auto fresh = monitor_frame({.call_from = "NEW-2"});
  FakeEngine engine(
      {{wait_request(), send_chunk(slice(unfinished, 0, 50)), pause_ms(100), close_connection()},
       {wait_request(), send_chunk(fresh), hold()}});
  Process p = start_framescout(engine, {"--debug"});
  ASSERT_TRUE(wait_stdout(p, "Disconnected. Reconnecting in 5000 ms...\n", 5s)) << p.out << p.err;
  const auto closed_at = Clock::now();
  ::kill(p.pid, SIGSTOP);
  ::kill(p.pid, SIGCONT);
  ASSERT_TRUE(engine.wait_connections(2, 8s));
  const auto waited = Clock::now() - closed_at;
  EXPECT_GT(waited, 4500ms);
  EXPECT_LT(waited, 6500ms);
  ASSERT_TRUE(wait_stdout(p, "Payload (ascii):\n", 5s)) << p.out << p.err;
  stop_process(p);

  EXPECT_EQ(engine.connection(0).received, request_bytes(0));
  EXPECT_EQ(engine.connection(1).received, request_bytes(0));
  const std::string sent = "Sent monitor command on channel 0. Waiting for frames...\n";
  EXPECT_TRUE(p.out.starts_with(connecting_line(engine) + sent + "Connection closed by server.\n" +
                                "Disconnected. Reconnecting in 5000 ms...\n" +
                                connecting_line(engine) + sent + "----------\n"))
      << p.out;
  EXPECT_EQ(count_of(p.out, "Full Read (hex):"), 1u);
  EXPECT_NE(p.out.find(full_read(fresh)), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("OLD-1"), std::string::npos);
  EXPECT_EQ(p.err, "");
}

// Started with standard output closed, the program must not let a socket take
// descriptor 1: its console lines would then go into the engine connection.
TEST(Link, ClosedStandardOutputNeverReachesTheEngine) {
  UdpSink sink;
  FakeEngine engine({{wait_request(), send_chunk(monitor_frame({})), hold()}});
  Process p = start_process({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", framescout_binary(), "--ip",
                             "127.0.0.1", "--port", engine.port_text(), "--uport",
                             std::to_string(sink.port)});
  ASSERT_TRUE(receive_datagram(sink, 5s)) << p.err;  // the status event
  ASSERT_TRUE(receive_datagram(sink, 5s)) << p.err;  // the frame's data event
  stop_process(p);
  EXPECT_EQ(engine.connection(0).received, request_bytes(0));
  EXPECT_EQ(p.err, "");
}

/// Under AddressSanitizer, lets programs started from now on free memory at
/// once instead of keeping it in the sanitizer's quarantine, so that their
/// resident size means what it does in a normal build.
void release_freed_memory() {
#ifdef __SANITIZE_ADDRESS__
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string no_quarantine = std::string(options ? options : "") + ":quarantine_size_mb=0";
  ::setenv("ASAN_OPTIONS", no_quarantine.c_str(), 1);
#endif
}

// A frame that announces 100 MB is more than any engine sends: the framing is
// lost there, reported once, and the connection ends at once instead of
// buffering what follows; the next connection starts afresh.
TEST(Link, FrameLongerThanAnyEngineSendsEndsTheConnection) {
  constexpr size_t SENT = 64u << 20;
  FrameFields fields{.call_from = callsign_field("BIG-1"), .data_len = 100 << 20};
  fields.data.assign(SENT, 'x');
  FakeEngine engine({{wait_request(), send_chunk(frame_bytes(fields)), hold()}});
  release_freed_memory();
  Process p = start_framescout(engine);
  ASSERT_TRUE(wait_stdout(p, "Disconnected. Reconnecting in 5000 ms...\n", 20s)) << p.out << p.err;
  const long peak_kb = status_kb(p.pid, "VmHWM");
  stop_process(p);
  EXPECT_EQ(p.out.find("Connection closed by server."), std::string::npos) << p.out;
#ifndef __SANITIZE_ADDRESS__
  // Half of what was sent: the frame was not buffered. A sanitizer's shadow
  // memory says nothing of it.
  EXPECT_LT(peak_kb, 32 * 1024) << "peak " << peak_kb << " kB";
#else
  (void)peak_kb;
#endif
  EXPECT_EQ(p.err, "Parsing error: Invalid data length 104857600 in frame header\n");
}

// Thousands of links each leaving 64 KiB of a line unfinished: the pending
// text of the connection stays bounded, and what it held is given back when
// the connection ends.
TEST(Link, PendingTextOfManyLinksStaysBounded) {
  constexpr int LINKS = 2000;
  std::vector<uint8_t> bytes;
  const std::string unfinished(64 * 1024 - 100, 'u');
  for (int i = 0; i < LINKS; ++i) {
    const std::string call = "S" + std::to_string(i);
    auto frame =
        frame_bytes(0, 'U', call, "APRS",
                    " 1:Fm " + call + " To APRS <UI pid=F0 Len=9 >[14:03:09]\r" + unfinished);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  FakeEngine engine(
      {{wait_request(), send_chunk(bytes), close_connection()}, {wait_request(), hold()}});
  release_freed_memory();
  Process p = start_framescout(engine);
  ASSERT_TRUE(wait_stdout(p, "Disconnected. Reconnecting in 5000 ms...\n", 20s)) << p.err;
  const long peak_kb = status_kb(p.pid, "VmHWM");
  const long rss_kb = status_kb(p.pid, "VmRSS");
  stop_process(p);
  EXPECT_EQ(count_of(p.out, "<UI>\n"), static_cast<size_t>(LINKS));
  EXPECT_EQ(p.err, "");
#ifndef __SANITIZE_ADDRESS__
  // Over 128 MB of unfinished lines went through.
  EXPECT_LT(peak_kb, 24 * 1024);
  EXPECT_LT(rss_kb, peak_kb - 2 * 1024) << "peak " << peak_kb << " kB";
#endif
}

}  // namespace
