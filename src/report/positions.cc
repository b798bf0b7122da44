#include "report/positions.h"

#include <charconv>

std::string coordinate_text(double value) {
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double; 400 bytes hold any finite double in that form.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

void update_position(LastPositions& last_positions, const std::string& call_from,
                     const Position& position) {
  last_positions.insert_or_assign(call_from, PositionTexts{coordinate_text(position.latitude),
                                                           coordinate_text(position.longitude)});
}

PositionTexts position_texts(const LastPositions& last_positions, const std::string& call_from) {
  auto found = last_positions.find(call_from);
  if (found == last_positions.end()) return {};
  return found->second;
}
