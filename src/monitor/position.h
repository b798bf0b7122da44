#pragma once

#include <functional>
#include <optional>
#include <string_view>

/// A station position in signed decimal degrees.
struct Position {
  double latitude = 0;   ///< north positive
  double longitude = 0;  ///< east positive
};

/// Supplies one ambiguity digit 0..8 per call.
using DigitSource = std::function<int()>;

/// One uniform digit 0..8 from the run's one random source.
int random_digit();

/// Finds the leftmost uncompressed primary-table APRS position in `text`,
/// filling ambiguity blanks with one random digit 0..8 per field. A text that
/// also holds "TCPIP" gives none and prints "Dropping location, looks like 3rd
/// party". Draws from the run's one random source, once for each field that
/// holds a blank.
std::optional<Position> extract_position(std::string_view text);

/// What extract_position(text) does on the console, without decoding: prints
/// "Dropping location, looks like 3rd party" when `text` holds a position and
/// "TCPIP". For a run that keeps no positions.
void refuse_relayed_position(std::string_view text);

/// As above, with the digits taken from `draw_digit`: exactly two draws per
/// found position (latitude first), also when the position is then refused.
std::optional<Position> extract_position(std::string_view text, const DigitSource& draw_digit);
