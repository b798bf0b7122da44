/*
 * Writes strings and integers straight onto the end of the caller's text and leaves doubles to
 * nlohmann::json. A string is handled in alternating steps: a scan finds the run that needs no
 * change, which is copied at once, then the byte or sequence that stopped it is escaped, copied or
 * replaced.
 */
#include "common/json_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/byte_scan.h"
#include "common/utf8.h"

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Appends the escape of the ASCII byte `b`: a control, '"' or '\\'.
void append_escape(std::string& out, uint8_t b) {
  constexpr char HEX[] = "0123456789abcdef";
  out.push_back('\\');
  switch (b) {
    case '\b':
      out.push_back('b');
      break;
    case '\t':
      out.push_back('t');
      break;
    case '\n':
      out.push_back('n');
      break;
    case '\f':
      out.push_back('f');
      break;
    case '\r':
      out.push_back('r');
      break;
    case '"':
    case '\\':
      out.push_back(static_cast<char>(b));
      break;
    default:
      out.append("u00");
      out.push_back(HEX[b >> 4]);
      out.push_back(HEX[b & 0x0F]);
      break;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t n = text.size();
  out.push_back('"');
  while (n > 0) {
    // Runs of printable ASCII other than '"' and '\\' are copied whole.
    const std::size_t plain = byte_scan_detail::find_first(p, n, [](auto b) {
      // Signed, "below 0x20" also takes every byte from 0x80 on.
      return (byte_scan_detail::as_signed(b) < 0x20) | (b == '"') | (b == '\\');
    });
    out.append(reinterpret_cast<const char*>(p), plain);
    p += plain;
    n -= plain;
    // The run may have reached the end of the text, and p[0] below would then read past it.
    if (n == 0) break;
    std::size_t taken = 1;
    if (p[0] < 0x80) {
      append_escape(out, p[0]);
    } else if (const Utf8Sequence sequence = utf8_sequence(p, n); sequence.whole) {
      out.append(reinterpret_cast<const char*>(p), sequence.length);
      taken = sequence.length;
    } else {
      out.append(REPLACEMENT);
      // Only the ill-formed part is skipped: for E2 82 'z' one replacement is written and 'z' is
      // scanned again as plain text.
      taken = sequence.length;
    }
    p += taken;
    n -= taken;
  }
  out.push_back('"');
}

void append_json_integer(std::string& out, int64_t value) {
  // The longest int64_t takes 20 characters with its minus sign, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string json_coordinate(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return "null";
  return nlohmann::json(*value).dump();
}
