/*
 * Checks standard rates, the lowest and highest included, and that 0, near misses and other rates
 * give nothing.
 */
#include "common/line_speed.h"

#include <gtest/gtest.h>

namespace {

TEST(TermiosSpeed, StandardRatesOnly) {
  EXPECT_EQ(termios_speed(9600), B9600);
  EXPECT_EQ(termios_speed(50), B50);
  EXPECT_EQ(termios_speed(115200), B115200);
  EXPECT_EQ(termios_speed(4000000), B4000000);
  for (uint32_t odd : {0u, 9601u, 14400u, 28800u, 4000001u}) {
    EXPECT_FALSE(termios_speed(odd)) << odd;
  }
}

}  // namespace
