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

/// The mark of relayed (third-party) traffic: a text holding it anywhere
/// gives no position.
inline constexpr std::string_view RELAYED_MARK = "TCPIP";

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

/// The latitude of the uncompressed APRS form at the start of `field`: two
/// digits of whole degrees, the minutes "mm.mm" (any digit may be an
/// ambiguity blank) and N or S in either case, S giving a value below zero. A
/// minutes field that holds a blank takes one digit from `draw_digit` for all
/// its blanks. None, without a draw, for a field of any other shape, and none
/// when the digit drawn is not 0..9.
std::optional<double> uncompressed_latitude(std::string_view field, const DigitSource& draw_digit);

/// The longitude of the uncompressed APRS form at the start of `field`, read
/// as uncompressed_latitude reads a latitude: three digits of whole degrees,
/// the minutes and E or W (W below zero).
std::optional<double> uncompressed_longitude(std::string_view field, const DigitSource& draw_digit);

/// `position`, or none when `text` holds RELAYED_MARK; a position refused so
/// prints "Dropping location, looks like 3rd party" to `console`.
std::optional<Position> refuse_relayed(std::string_view text, std::optional<Position> position,
                                       Console& console);

/// Finds the leftmost uncompressed primary-table APRS position in `text`,
/// filling the blanks of an ambiguous minutes field with one digit from
/// `draw_digit` (called once for each field that holds a blank, latitude
/// first, also when the position is then refused). A text that also holds
/// "TCPIP" gives none and prints "Dropping location, looks like 3rd party".
/// A drawn digit outside 0..9 gives none and prints "Expects a number!" on
/// standard error.
std::optional<Position> extract_position(std::string_view text, const DigitSource& draw_digit,
                                         Console& console);
