/*
 * Runs back-off policies through a series of failures and compares the waits with a table, then
 * resets and checks that the series begins again.
 */
#include "common/reconnect.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int64_t> delays(Backoff& backoff, int count) {
  std::vector<int64_t> out;
  for (int i = 0; i < count; ++i) out.push_back(next_delay(backoff));
  return out;
}

// Each growth from its first wait up to the longest and no further; a reset
// starts again from the first.
TEST(Reconnect, GrowsToTheLongestAndResetsToTheFirst) {
  struct Case {
    ReconnectPolicy policy;
    std::vector<int64_t> expected;
  };
  // The cap cuts the last step short: 32000 doubles to 64000 but gives 60000, and 3000 + 1000
  // gives 3500. With equal first and longest waits it holds from the start.
  const Case cases[] = {
      {{.first_ms = 1000, .max_ms = 60000, .growth = Growth::EXPONENTIAL},
       {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}},
      {{.first_ms = 5000, .max_ms = 300000, .growth = Growth::EXPONENTIAL},
       {5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000}},
      {{.first_ms = 1000, .max_ms = 3500, .growth = Growth::LINEAR},
       {1000, 2000, 3000, 3500, 3500, 3500, 3500, 3500}},
      {{.first_ms = 5000, .max_ms = 5000, .growth = Growth::LINEAR},
       {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000}},
  };
  for (const Case& c : cases) {
    // Only the policy is given; next_ms takes its default from policy.first_ms, so the first wait
    // needs no reset_delay.
    Backoff backoff{.policy = c.policy};
    EXPECT_EQ(delays(backoff, 8), c.expected);
    reset_delay(backoff);
    EXPECT_EQ(delays(backoff, 2), std::vector<int64_t>(c.expected.begin(), c.expected.begin() + 2));
  }
}

}  // namespace
