#include <gtest/gtest.h>

#include <csignal>

#include "fixtures/process.h"

// The harness itself: output capture, exit status and the time-out kill.
TEST(ProcessHarness, CapturesOutputAndStatus) {
  auto r = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
}

TEST(ProcessHarness, KillsOnTimeout) {
  auto r = run_process({"/bin/sleep", "30"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGTERM);
}
