#include "agwpe/frame.h"

// Placeholders until the frame format lands.
std::array<uint8_t, HEADER_LEN> monitor_request(uint8_t channel) {
  std::array<uint8_t, HEADER_LEN> request{};
  request[0] = channel;
  request[4] = 'm';
  return request;
}

std::expected<CutFrame, FrameError> parse_frame(std::span<const uint8_t>) {
  return std::unexpected(FrameError{"not built yet"});
}

std::string callsign_text(std::span<const uint8_t, 10> field) {
  std::string text;
  for (uint8_t b : field) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

std::string printable_text(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (uint8_t b : bytes) {
    if ((b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r') {
      text.push_back(static_cast<char>(b));
    }
  }
  return text;
}
