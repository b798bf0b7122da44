#include "report/positions.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(CoordinateText, ShortestFixedForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {49 + 3.50 / 60, "49.05833333333333"},
      {-(72 + 1.75 / 60), "-72.02916666666667"},
      {49.0, "49"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-180.0, "-180"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {12.5, "12.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(coordinate_text(c.value), c.text) << c.value;
}

TEST(CoordinateText, ReadsBackExactlyWithoutExponent) {
  const double values[] = {33.33333333333333,
                           -0.0001,
                           1e-300,
                           1e300,
                           89.99999999999999,
                           std::numeric_limits<double>::denorm_min()};
  for (double v : values) {
    std::string text = coordinate_text(v);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, v) << text;
  }
}

TEST(PositionMemory, ReplacesPerExactSourceAndCopiesTexts) {
  LastPositions memory;
  EXPECT_EQ(position_texts(memory, "N0CALL-9").latitude, "");
  EXPECT_EQ(position_texts(memory, "N0CALL-9").longitude, "");

  update_position(memory, "N0CALL-9", Position{49 + 3.50 / 60, -(72 + 1.75 / 60)});
  auto texts = position_texts(memory, "N0CALL-9");
  EXPECT_EQ(texts.latitude, "49.05833333333333");
  EXPECT_EQ(texts.longitude, "-72.02916666666667");
  // Keys are exact: another SSID, no SSID or another case are other stations.
  for (const char* other : {"N0CALL-7", "N0CALL", "n0call-9", "N0CALL-9 "}) {
    EXPECT_EQ(position_texts(memory, other).latitude, "") << other;
  }

  update_position(memory, "N0CALL-9", Position{-0.0, 10.0});
  texts = position_texts(memory, "N0CALL-9");
  EXPECT_EQ(texts.latitude, "-0");
  EXPECT_EQ(texts.longitude, "10");
  EXPECT_EQ(memory.size(), 1u);
}

TEST(PositionMemory, TextsFollowEveryChangeOfTheCoordinates) {
  LastPositions memory;
  // Each step stores a position and reads the texts back, through the entry
  // and through the copying lookup; zeros of either sign must never be taken
  // for one another.
  const struct {
    Position position;
    const char* latitude;
    const char* longitude;
  } steps[] = {
      {{49 + 3.50 / 60, -(72 + 1.75 / 60)}, "49.05833333333333", "-72.02916666666667"},
      {{49 + 3.50 / 60, -(72 + 1.75 / 60)}, "49.05833333333333", "-72.02916666666667"},
      {{49 + 3.50 / 60, 72 + 1.75 / 60}, "49.05833333333333", "72.02916666666667"},
      {{0.0, 0.0}, "0", "0"},
      {{-0.0, 0.0}, "-0", "0"},
      {{-0.0, -0.0}, "-0", "-0"},
      {{0.0, -0.0}, "0", "-0"},
  };
  for (const auto& step : steps) {
    StoredPosition& stored = update_position(memory, "N0CALL-9", step.position);
    PositionTexts copied = position_texts(memory, "N0CALL-9");
    EXPECT_EQ(copied.latitude, step.latitude);
    EXPECT_EQ(copied.longitude, step.longitude);
    const PositionTexts& texts = current_texts(stored);
    EXPECT_EQ(texts.latitude, step.latitude);
    EXPECT_EQ(texts.longitude, step.longitude);
  }
  EXPECT_EQ(memory.size(), 1u);
}

}  // namespace
