#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "monitor/position.h"

/// The latitude and longitude texts of one stored position.
struct PositionTexts {
  std::string latitude;
  std::string longitude;
};

/// The last position heard from one source: the coordinates as heard and
/// their texts. The texts are formatted when first read after the coordinates
/// changed (`texts_current` false until then), so a run that never reads them
/// never pays for them, and a source that repeats its position is formatted
/// once.
struct StoredPosition {
  double latitude = 0;
  double longitude = 0;
  bool texts_current = false;
  PositionTexts texts;
};

/// Source call sign (SSID included) to its last heard position; one per run.
using LastPositions = std::unordered_map<std::string, StoredPosition>;

/// The shortest decimal text that reads back as `value`, without exponent and
/// without a fraction when whole (49, -0, 49.05833333333333).
std::string coordinate_text(double value);

/// Stores `position` under `call_from`, replacing any earlier, and returns the
/// stored entry. Coordinates bitwise equal to the stored ones keep their
/// texts.
StoredPosition& update_position(LastPositions& last_positions, std::string_view call_from,
                                const Position& position);

/// The stored entry for `call_from`, or null.
StoredPosition* find_position(LastPositions& last_positions, std::string_view call_from);

/// The texts of `stored`, formatted first if its coordinates changed since.
const PositionTexts& current_texts(StoredPosition& stored);

/// The stored texts for `call_from`, or two empty texts.
PositionTexts position_texts(const LastPositions& last_positions, const std::string& call_from);
