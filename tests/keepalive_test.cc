// A peer that vanishes without a word (cable, Wi-Fi, power): the link must
// notice it through TCP keep-alive and take the normal reconnect path. The
// test runs in a network namespace of its own, where nftables drops every
// packet of the connection on loopback; the link's source sets keep-alive
// times of seconds instead of the program's minutes (the kernel does the
// timing, so the loop's clock is the real one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include "fixtures/capture.h"
#include "fixtures/fake_engine.h"
#include "fixtures/netns.h"
#include "fixtures/process.h"
#include "fixtures/test_source.h"
#include "inputs/link.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr KeepaliveTiming SHORT{.idle_s = 1, .interval_s = 1, .count = 2};

// Drops every TCP packet to or from `port` on this namespace's loopback.
ProcessResult drop_port(uint16_t port) {
  const std::string p = std::to_string(port);
  return run_nft(
      "add table inet vanish ; "
      "add chain inet vanish out { type filter hook output priority 0 ; } ; "
      "add rule inet vanish out tcp dport " +
      p +
      " drop ; "
      "add rule inet vanish out tcp sport " +
      p + " drop");
}

// Serves `loop` until `done`, at most `limit` of real time.
template <typename Done>
bool serve_until(EventLoop& loop, std::chrono::milliseconds limit, Done done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    loop_turn(loop, 50);
  }
  return true;
}

// A stream to which nothing is ever written: only the probes can find the
// peer gone.
TEST(Keepalive, SilentlyVanishedPeerTakesTheReconnectPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace and nftables";
  if (::access(NFT, X_OK) != 0) GTEST_SKIP() << "nft not installed";
  ASSERT_TRUE(enter_private_network()) << std::strerror(errno);

  FakeEngine engine({{hold()}});  // in the new namespace
  CapturedConsole captured;
  EventLoop loop;
  RunEnding ending{.loop = loop};
  bool up = false;
  Link link{.loop = loop,
            .console = captured.console,
            .ending = ending,
            .source = tcp_test_source(engine.port(), SHORT),
            .told = [&up](bool now) { up = now; }};
  start_link(link);
  ASSERT_TRUE(serve_until(loop, 10s, [&] { return up; })) << captured.err();

  ProcessResult dropped = drop_port(engine.port());
  ASSERT_EQ(dropped.exit_code, 0) << dropped.err;
  const auto vanished = Clock::now();

  const int total_s = SHORT.idle_s + SHORT.interval_s * SHORT.count;
  ASSERT_TRUE(serve_until(
      loop, 30s,
      [&] {
        return captured.out().find("Disconnected. Reconnecting in 5000 ms...") != std::string::npos;
      }))
      << captured.out() << captured.err();
  const auto noticed = std::chrono::duration<double>(Clock::now() - vanished).count();
  std::cout << "vanished peer noticed after " << noticed << " s (timers: " << total_s << " s)\n";
  EXPECT_EQ(captured.err(), "Read error: Connection timed out (os error 110)\n");
  EXPECT_FALSE(up);
  // Not before the first probe could have gone unanswered, and well within
  // twice the total.
  EXPECT_GE(noticed, SHORT.idle_s);
  EXPECT_LE(noticed, 2.0 * total_s + 2);
  EXPECT_FALSE(engine.connection(0).client_closed);
  ASSERT_EQ(run_nft("delete table inet vanish").exit_code, 0);
}

}  // namespace
