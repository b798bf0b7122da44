#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "frame/position.h"

/// Most sources whose last position is kept. Anyone on the air can make up
/// new call signs, so the memory is bounded: when it is full, the source
/// heard least recently is forgotten to make room. At this size a station
/// heard once a minute stays known while 65,535 others are heard between its
/// beacons; the entries take about 15 MiB.
inline constexpr std::size_t MAX_POSITION_SOURCES = 65536;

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

/// Hashes call signs held as strings or viewed, so that a lookup by view
/// builds no string.
struct CallHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view call) const {
    return std::hash<std::string_view>{}(call);
  }
};

/// One source's entry: its position and its place in the order of hearing.
struct PositionEntry {
  StoredPosition stored;
  const std::string* call = nullptr;  ///< this entry's key in `entries`
  PositionEntry* newer = nullptr;     ///< heard next after this one, or null
  PositionEntry* older = nullptr;     ///< heard last before this one, or null
};

/// Source call sign (SSID included) to its last heard position, at most
/// MAX_POSITION_SOURCES of them; one per run. The entries are linked from the
/// most to the least recently heard, so finding, storing and forgetting are
/// each O(1). Not copyable: the links point into the map's nodes.
struct LastPositions {
  std::unordered_map<std::string, PositionEntry, CallHash, std::equal_to<>> entries;
  PositionEntry* newest = nullptr;
  PositionEntry* oldest = nullptr;

  LastPositions() = default;
  LastPositions(const LastPositions&) = delete;
  LastPositions& operator=(const LastPositions&) = delete;
};

/// The shortest decimal text that reads back as `value`, without exponent and
/// without a fraction when whole (49, -0, 49.05833333333333).
std::string coordinate_text(double value);

/// Stores `position` under `call_from`, replacing any earlier, marks the
/// source as heard now and returns the stored entry (valid until the next
/// update). A new source in a full memory takes the place of the least
/// recently heard one. Coordinates bitwise equal to the stored ones keep
/// their texts.
StoredPosition& update_position(LastPositions& last_positions, std::string_view call_from,
                                const Position& position);

/// The stored entry for `call_from`, marked as heard now; null when the source
/// has no position stored.
StoredPosition* find_position(LastPositions& last_positions, std::string_view call_from);

/// The texts of `stored`, formatted first if its coordinates changed since.
const PositionTexts& current_texts(StoredPosition& stored);

/// The stored texts for `call_from`, or two empty texts. Does not count as
/// hearing the source.
PositionTexts position_texts(const LastPositions& last_positions, const std::string& call_from);
