#include "agwpe/dump.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "common/console.h"

namespace {

// The current local time as "%H:%M:%S".
// Formatted once per second: local time is a function of the second.
std::string local_time_text() {
  static std::time_t cached_second = -1;
  static char cached[16];
  static std::size_t cached_len = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm local{};
    localtime_r(&now, &local);
    cached_len = std::strftime(cached, sizeof cached, "%H:%M:%S", &local);
    cached_second = now;
  }
  return std::string(cached, cached_len);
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
  if (bytes.empty()) return {};
  // Three characters per byte (two digits and the separator before the next
  // byte), written through a pointer into text sized once.
  std::string text(bytes.size() * 3 - 1, ' ');
  char* out = text.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) *out++ = i % HEX_BYTES_PER_LINE == 0 ? '\n' : ' ';
    *out++ = DIGITS[bytes[i] >> 4];
    *out++ = DIGITS[bytes[i] & 0x0F];
  }
  return text;
}

void dump_frame(std::span<const uint8_t> raw, const AgwpeFrame& frame) {
  static constexpr std::string_view RULE = "----------\n";
  std::string out;
  // Two hex views of the data, the header view and the text view.
  out.reserve(raw.size() * 8 + 256);
  out += RULE;
  out += '[';
  out += local_time_text();
  out += "]\n";
  out += RULE;
  out += "Full Read (hex):\n";
  out += hex_lines(raw);
  out += "\n";
  out += "Raw Header:\n";
  out += hex_lines(raw.first(std::min(raw.size(), HEADER_LEN)));
  out += "\n";
  out += "Parsed Header:\n";
  out += "  Port: ";
  out += std::to_string(frame.port);
  out += "\n";
  // Header texts come off the wire; control characters in them must not reach
  // the terminal as such.
  out += "  Data Kind: '";
  out += terminal_safe(latin1_char(frame.data_kind));
  out += "' (as char)\n";
  out += "  Call From: ";
  out += terminal_safe(callsign_text(frame.call_from));
  out += "\n";
  out += "  Call To: ";
  out += terminal_safe(callsign_text(frame.call_to));
  out += "\n";
  out += "  Data Length: ";
  out += std::to_string(frame.data_len);
  out += "\n";
  out += "Payload (hex):\n";
  out += hex_lines(frame.data);
  out += "\n";
  out += "Payload (ascii):\n";
  out += printable_text(frame.data);
  out += "\n";
  out_text(out);
}
