#include "common/json_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/byte_scan.h"

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// How a byte from 0x80 on starts: `length` bytes form a well-formed UTF-8
// sequence, or, when not `valid`, the first `length` bytes are the ill-formed
// start of one (the byte after them is read again).
struct Utf8Step {
  std::size_t length;
  bool valid;
};

// The sequence at the start of `p[0..n)`, n > 0, by the well-formed byte
// sequences of Unicode (no overlong forms, no surrogates, nothing over
// U+10FFFF).
Utf8Step utf8_step(const uint8_t* p, std::size_t n) {
  const uint8_t lead = p[0];
  std::size_t need = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i == n || p[i] < low || p[i] > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {need, true};
}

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
    if (n == 0) break;
    std::size_t taken = 1;
    if (p[0] < 0x80) {
      append_escape(out, p[0]);
    } else if (const Utf8Step step = utf8_step(p, n); step.valid) {
      out.append(reinterpret_cast<const char*>(p), step.length);
      taken = step.length;
    } else {
      out.append(REPLACEMENT);
      taken = step.length;
    }
    p += taken;
    n -= taken;
  }
  out.push_back('"');
}

void append_json_integer(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string json_coordinate(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return "null";
  return nlohmann::json(*value).dump();
}
