// An engine that vanishes without a word (cable, Wi-Fi, power): the program
// must notice it through TCP keep-alive and take the normal reconnect path.
// The test runs in a network namespace of its own, where nftables drops every
// packet of the engine connection on loopback; it uses a build of the program
// whose keep-alive timers run in seconds instead of minutes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/tcp_keepalive.h"
#include "fixtures/fake_engine.h"
#include "fixtures/netns.h"
#include "fixtures/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The keep-alive timing of the test build (FRAMESCOUT_KEEPALIVE_* there).
constexpr int TEST_IDLE_S = 1;
constexpr int TEST_INTERVAL_S = 1;
constexpr int TEST_COUNT = 2;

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

// Both engine links over TCP: AGWPE, and KISS (to which nothing is ever
// written, so only the probes can find the peer gone).
TEST(Keepalive, SilentlyVanishedEngineTakesTheReconnectPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace and nftables";
  if (::access(NFT, X_OK) != 0) GTEST_SKIP() << "nft not installed";
  ASSERT_TRUE(enter_private_network()) << std::strerror(errno);

  struct Case {
    const char* name;
    std::vector<std::string> extra;
    EngineScript script;
    std::string connected;
  };
  const Case cases[] = {
      {"AGWPE", {}, {wait_request(), hold()}, "Waiting for frames..."},
      {"KISS", {"--kiss"}, {hold()}, "Connected to KISS TNC. Waiting for frames..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine({c.script});  // in the new namespace
    std::vector<std::string> args = {FRAMESCOUT_QUICK_KEEPALIVE_BINARY, "--ip", "127.0.0.1",
                                     "--port", engine.port_text()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Process scout = start_process(args);
    StopAtEnd stop{scout};
    ASSERT_TRUE(wait_stdout(scout, c.connected, 10s)) << scout.out << scout.err;

    ProcessResult dropped = drop_port(engine.port());
    ASSERT_EQ(dropped.exit_code, 0) << dropped.err;
    const auto vanished = Clock::now();

    const int total_s = TEST_IDLE_S + TEST_INTERVAL_S * TEST_COUNT;
    ASSERT_TRUE(wait_stdout(scout, "Disconnected. Reconnecting in 5000 ms...", 30s))
        << scout.out << scout.err;
    const auto noticed = std::chrono::duration<double>(Clock::now() - vanished).count();
    std::cout << c.name << ": vanished engine noticed after " << noticed
              << " s (timers: " << total_s << " s)\n";
    EXPECT_NE(scout.err.find("Read error: Connection timed out (os error 110)"), std::string::npos)
        << scout.err;
    // Not before the first probe could have gone unanswered, and well within
    // twice the total.
    EXPECT_GE(noticed, TEST_IDLE_S);
    EXPECT_LE(noticed, 2.0 * total_s + 2);
    EXPECT_FALSE(engine.connection(0).client_closed);
    stop_process(scout);
    ASSERT_EQ(run_nft("delete table inet vanish").exit_code, 0);
  }
}

}  // namespace
