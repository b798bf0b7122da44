#pragma once

#include <optional>
#include <string_view>

/// A station position in signed decimal degrees.
struct Position {
  double latitude = 0;   ///< north positive
  double longitude = 0;  ///< east positive
};

/// Finds the leftmost uncompressed primary-table APRS position in `text`,
/// filling ambiguity blanks with one random digit 0..8 per field. A text that
/// also holds "TCPIP" gives none and prints "Dropping location, looks like 3rd
/// party".
std::optional<Position> extract_position(std::string_view text);
