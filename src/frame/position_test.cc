/*
 * Runs extract_position over literal texts and checks the coordinates, the number of digits drawn
 * and the console output. Scripted digits from Digits make blank-filled results exact, while the
 * random tests plug random_digit in as the source and work the digit back out of the returned
 * degrees. A CapturedConsole stands in for the real console, so refusals and errors can be
 * compared as text.
 */
#include "frame/position.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fixtures/capture.h"

namespace {

// Hands out the given digits in order and counts the draws.
struct Digits {
  // Consumed front to back; at() throws once they run out, so an unexpected extra draw fails the
  // test instead of reading past the end.
  std::vector<int> digits;
  size_t drawn = 0;
  // The returned function holds a pointer to this object, which must stay alive and in place while
  // the source is in use.
  DigitSource source() {
    return [this] { return digits.at(drawn++); };
  }
};

TEST(ExtractPosition, DecodesTheExampleFragments) {
  struct Case {
    std::string text;
    // Doubles as the expected number of draws: one per field that holds a blank, none for a field
    // without.
    std::vector<int> digits;
    double latitude, longitude;
  };
  // Expected values are degrees plus minutes / 60: "4903.50N" is 49 + 3.50 / 60 = 49.0583..., and
  // "49  .  N" with digit 3 is 49 + 33.33 / 60 = 49.5555. S and W negate the sum.
  const Case cases[] = {
      {"!4903.50N/07201.75W-", {}, 49.05833333333333, -72.02916666666667},
      {"4903.50S/07201.75E", {}, -49.05833333333333, 72.02916666666667},
      {"4903.50s/07201.75w", {}, -49.05833333333333, -72.02916666666667},
      {"4903.50n/07201.75e", {}, 49.05833333333333, 72.02916666666667},
      // Only a field with a blank draws, latitude first.
      {"4903.5 N/07201.7 W", {4, 6}, 49 + 3.54 / 60, -(72 + 1.76 / 60)},
      {"49  .  N/07201.75W", {3}, 49.5555, -72.02916666666667},
      {"49  .  N/07201.75W", {8}, 50.48133333333333, -72.02916666666667},
      {"4903.50N/072  .  W", {2}, 49.05833333333333, -(72 + 22.22 / 60)},
      {"9959.99N/99959.99E", {}, 99.99983333333333, 999.9998333333333},
      // Leftmost of two; any surrounding text.
      {"x 1:Fm A To B <UI>[04:23:29]\r=4903.50N/07201.75W-1111.11S/22222.22E",
       {},
       49.05833333333333,
       -72.02916666666667},
      {"/1111.11S/22222.22E/", {}, -(11 + 11.11 / 60), 222 + 22.22 / 60},
  };
  for (const Case& c : cases) {
    CapturedConsole out;
    Digits digits{c.digits};
    std::optional<Position> position = extract_position(c.text, digits.source(), out.console);
    ASSERT_TRUE(position) << c.text;
    EXPECT_EQ(position->latitude, c.latitude) << c.text;
    EXPECT_EQ(position->longitude, c.longitude) << c.text;
    // Catches too few draws; too many already throw in Digits.
    EXPECT_EQ(digits.drawn, c.digits.size()) << c.text;
    EXPECT_EQ(out.out(), "");
  }
}

// The last text holds the relay mark but a comma for the point, so it has no position to refuse
// and must print nothing.
TEST(ExtractPosition, OtherFormsYieldNoneSilentlyWithoutDraws) {
  const std::string texts[] = {
      "",
      "Test beacon",
      "4903.50N\\07201.75W-",  // alternate table
      "4903.50NA07201.75W-",   // overlay
      "=/5L!!<*e7>7P[",        // compressed
      "4903.50X/07201.75W",    // no hemisphere
      "4903.50N/07201.75",     // cut short
      "4 03.50N/07201.75W",    // blank in the degrees
      "4903.50N/0720175W-",    // no point
      "TCPIP 4903,50N/07201.75W",
  };
  for (const std::string& text : texts) {
    CapturedConsole out;
    // Left empty, so even one draw would throw.
    Digits digits;
    EXPECT_FALSE(extract_position(text, digits.source(), out.console)) << text;
    EXPECT_EQ(digits.drawn, 0u) << text;
    EXPECT_EQ(out.out(), "") << text;
  }
}

TEST(ExtractPosition, TcpipAnywhereRefusesOnceAfterTheDraws) {
  for (const std::string text : {"1:Fm A To B Via TCPIP* <UI>\r!49  .  N/072  .  W-",
                                 "!49  .  N/072  .  W- }X>Y,XTCPIPX,N0CALL*:"}) {
    CapturedConsole out;
    Digits digits{{1, 2}};
    EXPECT_FALSE(extract_position(text, digits.source(), out.console)) << text;
    EXPECT_EQ(digits.drawn, 2u);
    EXPECT_EQ(out.out(), "Dropping location, looks like 3rd party\n");
  }
  // The mark is matched case-sensitively: lower-case "tcpip" leaves the position alone.
  CapturedConsole out;
  Digits digits;
  EXPECT_TRUE(extract_position("tcpip !4903.50N/07201.75W-", digits.source(), out.console));
  EXPECT_EQ(out.out(), "");
}

TEST(ExtractPosition, RandomBlanksTakeOneDigitFromZeroToEightPerField) {
  std::set<int> lat_digits, lon_digits;
  RandomSource random = seeded_random_source();
  CapturedConsole out;
  for (int i = 0; i < 300; ++i) {
    // The lambda captures the source by reference, so its state advances from one round to the
    // next; a copy made per round would repeat the same digits.
    std::optional<Position> position = extract_position(
        "49  .  N/072  .  W", [&] { return random_digit(random); }, out.console);
    ASSERT_TRUE(position);
    // All four blanks of a field hold the same digit d: minutes dd.dd.
    double lat_minutes = (position->latitude - 49) * 60;
    double lon_minutes = (-position->longitude - 72) * 60;
    // Digit 3 gives 33.33 minutes, and 33.33 / 11.11 rounds to 3; rounding absorbs the error left
    // by subtracting the whole degrees.
    int d = static_cast<int>(std::lround(lat_minutes / 11.11));
    int e = static_cast<int>(std::lround(lon_minutes / 11.11));
    ASSERT_GE(d, 0);
    ASSERT_LE(d, 8);
    ASSERT_GE(e, 0);
    ASSERT_LE(e, 8);
    EXPECT_EQ(position->latitude, 49 + d * 11.11 / 60);
    EXPECT_EQ(position->longitude, -(72 + e * 11.11 / 60));
    lat_digits.insert(d);
    lon_digits.insert(e);
  }
  // 300 draws over nine digits: missing one by chance is below 1e-13.
  EXPECT_EQ(lat_digits.size(), 9u);
  EXPECT_EQ(lon_digits.size(), 9u);
}

TEST(ExtractPosition, RandomDigitsAreEvenlySpread) {
  // 9000 draws: each digit is expected 1000 times with a spread of about 30,
  // so a digit below 800 or above 1200 means a skewed source.
  std::array<int, 9> counts{};
  RandomSource random = seeded_random_source();
  CapturedConsole out;
  for (int i = 0; i < 9000; ++i) {
    // Only the latitude has blanks, so each round makes exactly one draw.
    std::optional<Position> position = extract_position(
        "49  .  N/07201.75W", [&] { return random_digit(random); }, out.console);
    ASSERT_TRUE(position);
    int d = static_cast<int>(std::lround((position->latitude - 49) * 60 / 11.11));
    // These bounds must hold before d indexes the nine counters.
    ASSERT_GE(d, 0);
    ASSERT_LE(d, 8);
    ++counts[static_cast<size_t>(d)];
  }
  for (int count : counts) {
    EXPECT_GT(count, 800);
    EXPECT_LT(count, 1200);
  }
}

TEST(ExtractPosition, ADigitSourceOutsideItsRangeGivesNoPositionAndSaysSo) {
  // The inner braces make a list with the single digit 12, which is above 9, so the latitude
  // reading fails and the longitude is not read.
  Digits digits{{12}};
  CapturedConsole out;
  EXPECT_FALSE(extract_position("49  .  N/07201.75W", digits.source(), out.console));
  EXPECT_EQ(out.err(), "Expects a number!\n");
}

}  // namespace
