#include "report/positions.h"

// Placeholder until the position memory lands.
std::string coordinate_text(double) {
  return {};
}

void update_position(LastPositions&, const std::string&, const Position&) {}

PositionTexts position_texts(const LastPositions&, const std::string&) {
  return {};
}
