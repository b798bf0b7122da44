#include "agwpe/link.h"

// Placeholder until the link loop lands.
std::expected<void, std::string> run_link(const Cli&, const std::string&, LastPositions&) {
  return std::unexpected(std::string("link loop not built yet"));
}
