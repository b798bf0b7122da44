#include "common/process_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <ctime>

namespace {

TEST(ProcessStats, SaneForThisProcess) {
  const auto stats = read_process_stats();
  ASSERT_TRUE(stats);
  const double now = static_cast<double>(std::time(nullptr));
  // This test process started within the last hour, and not in the future
  // (btime and the ticks are whole-second and tick rounded).
  EXPECT_LE(stats->start_time_seconds, now + 2);
  EXPECT_GT(stats->start_time_seconds, now - 3600);
  EXPECT_GT(stats->resident_memory_bytes, 1 << 20);
  EXPECT_LT(stats->resident_memory_bytes, 1LL << 32);
  EXPECT_GE(stats->cpu_seconds, 0);
  EXPECT_GE(stats->open_fds, 3);

  // One more open descriptor is counted.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_process_stats()->open_fds, stats->open_fds + 1);
  ::close(fd);
}

}  // namespace
