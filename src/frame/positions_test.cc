#include "frame/positions.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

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
  EXPECT_EQ(memory.entries.size(), 1u);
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
  EXPECT_EQ(memory.entries.size(), 1u);
}

// Peak resident memory of this process so far, in KiB.
[[maybe_unused]] long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string source(std::size_t i) {
  return "S" + std::to_string(i) + "-1";
}

// A station that mints a new call sign for every beacon fills the memory
// once and then only replaces entries: the count stays at the ceiling and
// the memory stays bounded.
TEST(PositionMemory, MillionSourcesStayWithinTheCeiling) {
  LastPositions memory;
  for (std::size_t i = 0; i < 1000000; ++i) {
    StoredPosition& stored =
        update_position(memory, source(i), Position{double(i % 90) + 0.1 / 3, -double(i % 180)});
    current_texts(stored);
    ASSERT_LE(memory.entries.size(), MAX_POSITION_SOURCES);
  }
  EXPECT_EQ(memory.entries.size(), MAX_POSITION_SOURCES);
  // The last ones stored are the ones kept.
  EXPECT_EQ(position_texts(memory, source(999999)).longitude, "-99");
  EXPECT_EQ(position_texts(memory, source(1000000 - MAX_POSITION_SOURCES)).longitude,
            coordinate_text(-double((1000000 - MAX_POSITION_SOURCES) % 180)));
  EXPECT_EQ(position_texts(memory, source(1000000 - MAX_POSITION_SOURCES - 1)).latitude, "");
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer's shadow memory and quarantine say nothing of the
  // program's own use.
  const long peak = peak_rss_kib();
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 40 * 1024) << "peak RSS " << peak << " KiB";
#endif
}

// Storing and looking up both count as hearing a source; the one heard least
// recently is forgotten first, and a forgotten source comes back as new.
TEST(PositionMemory, ForgetsTheLeastRecentlyHeardSource) {
  LastPositions memory;
  for (std::size_t i = 0; i < MAX_POSITION_SOURCES; ++i) {
    update_position(memory, source(i), Position{1, 2});
  }
  // Heard again: 0 with a position, 1 without one. Only looked at: 2.
  update_position(memory, source(0), Position{3, 4});
  ASSERT_NE(find_position(memory, source(1)), nullptr);
  EXPECT_EQ(position_texts(memory, source(2)).latitude, "1");
  EXPECT_EQ(find_position(memory, "NEVER-1"), nullptr);

  const std::vector<std::size_t> forgotten_in_order = {2, 3, 4};
  for (std::size_t k = 0; k < forgotten_in_order.size(); ++k) {
    update_position(memory, "NEW-" + std::to_string(k), Position{5, 6});
    EXPECT_EQ(memory.entries.size(), MAX_POSITION_SOURCES);
    EXPECT_EQ(find_position(memory, source(forgotten_in_order[k])), nullptr) << k;
  }
  for (std::size_t kept : {0, 1, 5}) EXPECT_NE(find_position(memory, source(kept)), nullptr);
  EXPECT_EQ(position_texts(memory, source(0)).latitude, "3");

  // Sources 6.. are now the oldest; 2 comes back as a new source with its
  // new position only.
  StoredPosition& back = update_position(memory, source(2), Position{7, 8});
  EXPECT_EQ(current_texts(back).latitude, "7");
  EXPECT_EQ(find_position(memory, source(6)), nullptr);
  EXPECT_EQ(memory.entries.size(), MAX_POSITION_SOURCES);

  // The links run through every entry, newest to oldest.
  std::size_t linked = 0;
  for (const PositionEntry* e = memory.newest; e; e = e->older) ++linked;
  EXPECT_EQ(linked, MAX_POSITION_SOURCES);
  EXPECT_EQ(*memory.newest->call, source(2));
}

}  // namespace
