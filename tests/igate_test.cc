// The receive-only iGate against a fake APRS-IS server: what it sends when
// logged in, and the faults of the server's side, in none of which the frames
// from the TNC wait. The TNC is this test, speaking KISS over TCP.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/aprs_is_server.h"
#include "fixtures/direwolf.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/loopback.h"
#include "fixtures/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* CALL = "N0GATE-1";
constexpr const char* PASSCODE = "27183";

std::vector<uint8_t> body(const std::string& info) {
  std::vector<uint8_t> bytes(info.size() + 2);
  bytes[0] = 0x03;  // UI
  bytes[1] = 0xF0;  // no layer 3
  std::copy(info.begin(), info.end(), bytes.begin() + 2);
  return bytes;
}

// A TNC the program connects to, and the program itself, gating to `igate`.
struct Station {
  HarnessTempDir dir;
  int listen_fd = bind_loopback(SOCK_STREAM, 0, 1, "test TNC");
  int tnc_fd = -1;
  Process scout;

  Station(const std::string& igate, const std::string& binary = framescout_binary()) {
    const std::string passcode_file = dir.path + "/passcode";
    std::ofstream(passcode_file) << PASSCODE << "\n";
    scout = start_process({binary, "--kiss", "--ip", "127.0.0.1", "--port",
                           std::to_string(bound_port(listen_fd)), "--my-call", CALL, "--igate",
                           igate, "--igate-passcode-file", passcode_file});
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) == 1) tnc_fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~Station() {
    stop_process(scout);
    if (tnc_fd >= 0) ::close(tnc_fd);
    ::close(listen_fd);
  }

  // Sends a frame with `info` and waits until its listing ends with
  // `listed`; returns how long that took.
  std::chrono::milliseconds heard(const std::string& info, const std::string& listed = "") {
    const auto frame = ax25_bytes({.destination = {"APRS", 0},
                                   .source = {"N1ABC", 7},
                                   .digipeaters = {{"WIDE1", 1}, {"WIDE2", 1}},
                                   .repeated = 1,
                                   .body = body(info)});
    const auto sent = Clock::now();
    const std::string last_line = (listed.empty() ? info : listed) + "\n";
    const size_t before = count_of(scout.out, last_line);
    if (!write_all(tnc_fd, kiss_bytes(frame))) return 1h;
    if (!wait_stdout(scout, last_line, 5s, before + 1)) return 1h;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  }

  // Frames heard one after another for `span`, each listed in at most 100 ms.
  void frames_go_on_for(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    for (int n = 0; Clock::now() < end; ++n) {
      EXPECT_LT(heard(">frame " + std::to_string(n)), 100ms) << scout.out << scout.err;
      pump_process(scout, 200ms);
    }
  }
};

TEST(Igate, GatesHeardFramesOnceLoggedIn) {
  FakeAprsIs server({login_script(CALL)});
  Station station(server.address());
  ASSERT_GE(station.tnc_fd, 0);
  ASSERT_TRUE(wait_stdout(station.scout, "APRS-IS: logged in to T2FAKE as N0GATE-1\n", 5s))
      << station.scout.out << station.scout.err;
  EXPECT_LT(station.heard("!4903.50N/07201.75W-Gr\xc3\xbc\xc3\x9f\x80\rtail", "tail"), 100ms);
  EXPECT_LT(station.heard("?APRS?"), 100ms);
  EXPECT_LT(station.heard(">last"), 100ms);
  ASSERT_TRUE(server.wait_received(0, ">last\r\n", 5s));
  EXPECT_EQ(server.received(0),
            std::string("user N0GATE-1 pass 27183 vers framescout ") + FRAMESCOUT_VERSION +
                "\r\n"
                "N1ABC-7>APRS,WIDE1-1*,WIDE2-1,qAO,N0GATE-1:!4903.50N/07201.75W-Gr\xc3\xbc\xc3\x9f"
                "\x80\r\n"
                "N1ABC-7>APRS,WIDE1-1*,WIDE2-1,qAO,N0GATE-1:>last\r\n");
  stop_process(station.scout);
  EXPECT_EQ(station.scout.out.find(PASSCODE), std::string::npos);
  EXPECT_EQ(station.scout.err.find(PASSCODE), std::string::npos);
}

// A server that breaks in one way, what the program says about it, and
// whether it connects again.
struct ServerFault {
  const char* name;
  std::vector<ServerScript> scripts;
  std::string said;  ///< on standard output or error
  bool reconnects = true;
  bool gates = false;  ///< the frames go to the server
};

TEST(Igate, ServerFaultsNeverHoldUpTheFrames) {
  const ServerFault faults[] = {
      {"unverified",
       {login_script(CALL, false)},
       "APRS-IS: the server refused the passcode for N0GATE-1: nothing is gated until the next "
       "connection\n",
       false},
      {"closing mid-line",
       {{server_send("# aprsc 2.1\r\n"), server_wait_login(), server_send("# logresp N0GA"),
         server_close()}},
       "APRS-IS: connection closed by server.\nAPRS-IS: disconnected. Reconnecting in 5000 "
       "ms...\n"},
      {"endless line",
       {{server_send("# aprsc 2.1\r\n"), server_wait_login(),
         server_send(std::string(1 << 20, 'x') +
                     "\r\n# logresp N0GATE-1 verified, server BIG\r\n")}},
       "APRS-IS: the server sent a line of more than 16384 bytes: the connection is dropped\n"},
  };
  for (const ServerFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    FakeAprsIs server(fault.scripts);
    Station station(server.address());
    ASSERT_GE(station.tnc_fd, 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    station.frames_go_on_for(2s);
    EXPECT_TRUE(wait_stdout(station.scout, fault.said, 1s) ||
                wait_stderr(station.scout, fault.said, 1s))
        << station.scout.out << station.scout.err;
    if (fault.reconnects) {
      station.frames_go_on_for(4s);
      EXPECT_TRUE(server.wait_connections(2, 2s));
    }
    // The login, and the frames only when logged in and verified.
    EXPECT_EQ(count_of(server.received(0), "\r\n") > 1, fault.gates) << server.received(0);
    stop_process(station.scout);
    EXPECT_EQ(station.scout.out.find(PASSCODE), std::string::npos);
    EXPECT_EQ(station.scout.err.find(PASSCODE), std::string::npos);
  }
}

TEST(Igate, ServerThatNeverAcceptsTimesOut) {
  NeverAccepting nowhere;
  Station station("127.0.0.1:" + std::to_string(nowhere.port));
  ASSERT_GE(station.tnc_fd, 0);
  station.frames_go_on_for(11s);
  EXPECT_TRUE(
      wait_stderr(station.scout,
                  "APRS-IS: failed to connect to 127.0.0.1:" + std::to_string(nowhere.port) +
                      ": Connection timed out (os error 110)\n",
                  1s))
      << station.scout.err;
  EXPECT_TRUE(
      wait_stdout(station.scout, "APRS-IS: disconnected. Reconnecting in 5000 ms...\n", 1s));
}

TEST(Igate, NameThatCannotResolveIsTriedAgainLater) {
  // A label longer than 63 bytes is refused by the resolver itself, without
  // a question to any name server.
  const std::string name = std::string(64, 'x') + ".invalid";
  Station station(name + ":14580");
  ASSERT_GE(station.tnc_fd, 0);
  station.frames_go_on_for(6s);
  EXPECT_TRUE(wait_stderr(station.scout, "APRS-IS: cannot resolve " + name + ": ", 1s))
      << station.scout.err;
  EXPECT_TRUE(
      wait_stdout(station.scout, "APRS-IS: disconnected. Reconnecting in 10000 ms...\n", 1s))
      << station.scout.out;
}

}  // namespace
