#include "agwpe/dump.h"

// Placeholders until the debug dump lands.
std::string hex_lines(std::span<const uint8_t>) {
  return {};
}

void dump_frame(std::span<const uint8_t>, const AgwpeFrame&) {}
