#include "agwpe/dump.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "common/console.h"

namespace {

// The current local time as "%H:%M:%S".
std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::size_t n = std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return std::string(text, n);
}

// The character whose code point is `byte` (U+0000..U+00FF), in UTF-8.
std::string latin1_char(uint8_t byte) {
  std::string text;
  if (byte < 0x80) {
    text.push_back(static_cast<char>(byte));
  } else {
    text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  return text;
}

}  // namespace

std::string hex_lines(std::span<const uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text.push_back(i % HEX_BYTES_PER_LINE == 0 ? '\n' : ' ');
    text.push_back(DIGITS[bytes[i] >> 4]);
    text.push_back(DIGITS[bytes[i] & 0x0F]);
  }
  return text;
}

void dump_frame(std::span<const uint8_t> raw, const AgwpeFrame& frame) {
  static constexpr std::string_view RULE = "----------\n";
  std::string out;
  out.reserve(raw.size() * 4 + 256);
  out += RULE;
  out += "[" + local_time_text() + "]\n";
  out += RULE;
  out += "Full Read (hex):\n";
  out += hex_lines(raw) + "\n";
  out += "Raw Header:\n";
  out += hex_lines(raw.first(std::min(raw.size(), HEADER_LEN))) + "\n";
  out += "Parsed Header:\n";
  out += "  Port: " + std::to_string(frame.port) + "\n";
  // Header texts come off the wire; control characters in them must not reach
  // the terminal as such.
  out += "  Data Kind: '" + terminal_safe(latin1_char(frame.data_kind)) + "' (as char)\n";
  out += "  Call From: " + terminal_safe(callsign_text(frame.call_from)) + "\n";
  out += "  Call To: " + terminal_safe(callsign_text(frame.call_to)) + "\n";
  out += "  Data Length: " + std::to_string(frame.data_len) + "\n";
  out += "Payload (hex):\n";
  out += hex_lines(frame.data) + "\n";
  out += "Payload (ascii):\n";
  out += printable_text(frame.data) + "\n";
  out_text(out);
}
