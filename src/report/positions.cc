#include "report/positions.h"

#include <charconv>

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

}  // namespace

std::string coordinate_text(double value) {
  std::string text;
  assign_coordinate(text, value);
  return text;
}

void update_position(LastPositions& last_positions, const std::string& call_from,
                     const Position& position) {
  // Assigning into the stored texts reuses their memory: a station heard
  // again costs no allocation.
  PositionTexts& texts = last_positions[call_from];
  assign_coordinate(texts.latitude, position.latitude);
  assign_coordinate(texts.longitude, position.longitude);
}

PositionTexts position_texts(const LastPositions& last_positions, const std::string& call_from) {
  auto found = last_positions.find(call_from);
  if (found == last_positions.end()) return {};
  return found->second;
}
