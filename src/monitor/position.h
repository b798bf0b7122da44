#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/console.h"

/// A station position in signed decimal degrees.
struct Position {
  double latitude = 0;   ///< north positive
  double longitude = 0;  ///< east positive
};

/// Supplies one ambiguity digit 0..8 per call.
using DigitSource = std::function<int()>;

/// The run's random source for ambiguity digits (splitmix64).
struct RandomSource {
  uint64_t state = 0;
};

/// A random source seeded from the system's entropy.
RandomSource seeded_random_source();

/// A uniform digit 0..8 from `source`.
int random_digit(RandomSource& source);

/// Finds the leftmost uncompressed primary-table APRS position in `text`,
/// filling the blanks of an ambiguous minutes field with one digit from
/// `draw_digit` (called once for each field that holds a blank, latitude
/// first, also when the position is then refused). A text that also holds
/// "TCPIP" gives none and prints "Dropping location, looks like 3rd party".
std::optional<Position> extract_position(std::string_view text, const DigitSource& draw_digit,
                                         Console& console);
