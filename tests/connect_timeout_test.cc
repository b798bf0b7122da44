// An engine address that swallows every connect attempt (a firewall dropping
// SYNs, a host gone from the network): the attempt fails after the connect
// time-out and the usual cycle goes on. The test runs in a network namespace
// of its own, where nftables drops the SYNs on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "fixtures/netns.h"
#include "fixtures/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ConnectTimeout, BlackholedEngineFailsWithinTenSecondsAndIsTriedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace and nftables";
  if (::access(NFT, X_OK) != 0) GTEST_SKIP() << "nft not installed";
  ASSERT_TRUE(enter_private_network()) << std::strerror(errno);
  const std::string port = "4711";
  ProcessResult dropped = run_nft(
      "add table inet blackhole ; "
      "add chain inet blackhole out { type filter hook output priority 0 ; } ; "
      "add rule inet blackhole out tcp dport " +
      port + " drop");
  ASSERT_EQ(dropped.exit_code, 0) << dropped.err;

  const auto started = Clock::now();
  Process scout = start_process({framescout_binary(), "--ip", "127.0.0.1", "--port", port});
  StopAtEnd stop{scout};
  const std::string failed = "Failed to connect: Connection timed out (os error 110)\n";
  ASSERT_TRUE(wait_stderr(scout, failed, 15s)) << scout.out << scout.err;
  const double failed_s = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_GE(failed_s, 9.5);
  EXPECT_LE(failed_s, 11.0);
  ASSERT_TRUE(wait_stdout(scout, "Connecting to AGWPE server at 127.0.0.1:" + port, 8s, 2))
      << scout.out;
  const double again_s = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_GE(again_s - failed_s, 4.5);
  EXPECT_LE(again_s - failed_s, 6.0);
  EXPECT_NE(scout.out.find("Disconnected. Reconnecting in 5000 ms...\n"), std::string::npos);
}

}  // namespace
