#include "cli/cli.h"

#include <cstdlib>

// Placeholder until the option table lands.
Cli parse_cli(int, char**) {
  std::exit(2);
}

std::expected<uint16_t, std::string> parse_port(std::string_view text) {
  return std::unexpected("Invalid port number: " + std::string(text) +
                         ". Port must be greater than 0.");
}

std::expected<uint8_t, std::string> parse_channel(std::string_view text) {
  return std::unexpected("Invalid channel: " + std::string(text) +
                         ". Channel must be between 0 and 255.");
}
