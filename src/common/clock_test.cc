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

TEST(SecondOfMicros, RoundsDownOnBothSidesOf1970) {
  const struct {
    int64_t micros;
    std::time_t second;
  } cases[] = {{0, 0},   {999999, 0},    {1000000, 1},  {1798952907123456, 1798952907},
               {-1, -1}, {-1000000, -1}, {-1000001, -2}};
  for (const auto& c : cases) EXPECT_EQ(second_of_micros(c.micros), c.second) << c.micros;
}

}  // namespace
