#pragma once

#include <string>
#include <unordered_map>

#include "monitor/position.h"

/// The latitude and longitude texts of one stored position.
struct PositionTexts {
  std::string latitude;
  std::string longitude;
};

/// Source call sign (SSID included) to the texts of its last heard position;
/// one per run.
using LastPositions = std::unordered_map<std::string, PositionTexts>;

/// The shortest decimal text that reads back as `value`, without exponent and
/// without a fraction when whole (49, -0, 49.05833333333333).
std::string coordinate_text(double value);

/// Stores the texts of `position` under `call_from`, replacing any earlier.
void update_position(LastPositions& last_positions, const std::string& call_from,
                     const Position& position);

/// The stored texts for `call_from`, or two empty texts.
PositionTexts position_texts(const LastPositions& last_positions, const std::string& call_from);
