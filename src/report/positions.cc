#include "report/positions.h"

#include <charconv>
#include <cstring>

namespace {

// Puts the coordinate text of `value` into `out`, reusing its memory.
void assign_coordinate(std::string& out, double value) {
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double; 400 bytes hold any finite double in that form.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) end = buf;
  out.assign(buf, end);
}

// Bitwise, so that -0 and 0 (different texts) never count as the same.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

std::string coordinate_text(double value) {
  std::string text;
  assign_coordinate(text, value);
  return text;
}

StoredPosition& update_position(LastPositions& last_positions, std::string_view call_from,
                                const Position& position) {
  auto [entry, inserted] = last_positions.try_emplace(std::string(call_from));
  StoredPosition& stored = entry->second;
  if (inserted || !same_bits(stored.latitude, position.latitude) ||
      !same_bits(stored.longitude, position.longitude)) {
    stored.latitude = position.latitude;
    stored.longitude = position.longitude;
    stored.texts_current = false;
  }
  return stored;
}

const PositionTexts& current_texts(StoredPosition& stored) {
  // Assigning into the stored texts reuses their memory: a station heard
  // again costs no allocation.
  if (!stored.texts_current) {
    assign_coordinate(stored.texts.latitude, stored.latitude);
    assign_coordinate(stored.texts.longitude, stored.longitude);
    stored.texts_current = true;
  }
  return stored.texts;
}

StoredPosition* find_position(LastPositions& last_positions, std::string_view call_from) {
  auto found = last_positions.find(std::string(call_from));
  return found == last_positions.end() ? nullptr : &found->second;
}

PositionTexts position_texts(const LastPositions& last_positions, const std::string& call_from) {
  auto found = last_positions.find(call_from);
  if (found == last_positions.end()) return {};
  const StoredPosition& stored = found->second;
  if (stored.texts_current) return stored.texts;
  return {coordinate_text(stored.latitude), coordinate_text(stored.longitude)};
}
