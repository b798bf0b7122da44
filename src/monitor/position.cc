#include "monitor/position.h"

// Placeholder until position extraction lands.
std::optional<Position> extract_position(std::string_view) {
  return std::nullopt;
}
