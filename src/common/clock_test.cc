#include "common/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

std::string strftime_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  return std::string(text, std::strftime(text, sizeof text, "%H:%M:%S", &local));
}

TEST(LocalTimeOfDay, IsTheLocalClockAsHoursMinutesSeconds) {
  // Read between two direct readings of the clock, so it must equal one of
  // them; the second call is served from the cached second.
  ClockCache cache;
  for (int call = 0; call < 2; ++call) {
    std::string before = strftime_now();
    std::string text(local_time_of_day(cache));
    std::string after = strftime_now();
    EXPECT_TRUE(text == before || text == after) << text << " " << before << " " << after;
    ASSERT_EQ(text.size(), 8u);
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], ':');
  }
}

}  // namespace
