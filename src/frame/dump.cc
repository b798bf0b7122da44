#include "frame/dump.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "common/console.h"
#include "common/terminal_safe.h"
#include "common/utf8.h"

namespace {

// The character whose code point is `byte` (U+0000..U+00FF), in UTF-8.
std::string latin1_char(uint8_t byte) {
  std::string text;
  append_utf8(text, byte);
  return text;
}

// Appends hex_lines of `data`. When `data` is the part of `raw` after the
// header, its pairs are copied from the full read's hex lines (which start at
// `full_start` in `out`) and only the separators that change place are set
// again: the full read breaks its lines counting from its first header byte.
void append_payload_hex(std::span<const uint8_t> raw, std::span<const uint8_t> data,
                        std::size_t full_start, std::string& out) {
  if (data.empty() || raw.size() != HEADER_LEN + data.size() ||
      !std::equal(data.begin(), data.end(), raw.begin() + HEADER_LEN)) {
    append_hex_lines(data, out);
    return;
  }
  const std::size_t start = out.size();
  const std::size_t len = 3 * data.size() - 1;
  out.reserve(start + len);
  out.append(out, full_start + 3 * HEADER_LEN, len);
  // The separator after byte k of the data is a line feed when k + 1 is a
  // multiple of the line length; in the copy it is one when HEADER_LEN + k + 1
  // is.
  char* hex = out.data() + start;
  for (std::size_t k = HEX_BYTES_PER_LINE - 1 - HEADER_LEN % HEX_BYTES_PER_LINE;
       k + 1 < data.size(); k += HEX_BYTES_PER_LINE)
    hex[3 * k + 2] = ' ';
  for (std::size_t k = HEX_BYTES_PER_LINE - 1; k + 1 < data.size(); k += HEX_BYTES_PER_LINE)
    hex[3 * k + 2] = '\n';
}

// Appends the text of a call-sign field, terminal-safe; `scratch` holds a
// text that is not plain ASCII.
void append_call(const std::array<uint8_t, 10>& field, std::string& scratch, std::string& out) {
  const CallsignView call = callsign_view(field, scratch);
  if (call.plain) {
    out += call.text;
  } else {
    append_terminal_safe(out, call.text);
  }
}

// Appends `value` in decimal.
void append_number(int32_t value, std::string& out) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

std::string hex_lines(std::span<const uint8_t> bytes) {
  std::string text;
  append_hex_lines(bytes, text);
  return text;
}

void append_hex_lines(std::span<const uint8_t> bytes, std::string& text) {
  // Each byte as its two digits and a separator, stored four bytes at a time
  // (the fourth is overwritten by the next byte); the last separator of a
  // line becomes its line feed.
  static constexpr auto TRIPLES = [] {
    constexpr char DIGITS[] = "0123456789abcdef";
    std::array<char, 1024> triples{};
    for (std::size_t b = 0; b < 256; ++b) {
      triples[4 * b] = DIGITS[b >> 4];
      triples[4 * b + 1] = DIGITS[b & 0x0F];
      triples[4 * b + 2] = ' ';
      triples[4 * b + 3] = ' ';
    }
    return triples;
  }();
  if (bytes.empty()) return;
  const std::size_t start = text.size();
  const std::size_t len = bytes.size() * 3;
  // Written in place without zero-filling first; one byte of room for the
  // last four-byte store.
  text.resize_and_overwrite(start + len + 1, [&](char* buffer, std::size_t) {
    char* out = buffer + start;
    const uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      std::size_t line = std::min(left, HEX_BYTES_PER_LINE);
      std::size_t i = 0;
      for (; i + 4 <= line; i += 4) {
        std::memcpy(out, &TRIPLES[4 * std::size_t{in[i]}], 4);
        std::memcpy(out + 3, &TRIPLES[4 * std::size_t{in[i + 1]}], 4);
        std::memcpy(out + 6, &TRIPLES[4 * std::size_t{in[i + 2]}], 4);
        std::memcpy(out + 9, &TRIPLES[4 * std::size_t{in[i + 3]}], 4);
        out += 12;
      }
      for (; i < line; ++i) {
        std::memcpy(out, &TRIPLES[4 * std::size_t{in[i]}], 4);
        out += 3;
      }
      out[-1] = '\n';
      in += line;
      left -= line;
    }
    return start + len - 1;
  });
}

void append_frame_dump(std::span<const uint8_t> raw, const AgwpeFrame& frame,
                       std::string_view time_of_day, std::string& out) {
  // Call signs are short: the text lives on the stack.
  std::string call;
  // A dump is about five times its frame; one reservation covers it.
  out.reserve(out.size() + 256 + 6 * raw.size());
  out += "----------\n[";
  out += time_of_day;
  out += "]\n----------\nFull Read (hex):\n";
  const std::size_t full_start = out.size();
  append_hex_lines(raw, out);
  out += "\nRaw Header:\n";
  // The header's hex lines are the start of the full read's: the same pairs,
  // broken at the same places.
  const std::size_t header_bytes = std::min(raw.size(), HEADER_LEN);
  if (header_bytes > 0) {
    out.reserve(out.size() + header_bytes * 3);
    out.append(out, full_start, header_bytes * 3 - 1);
  }
  out += "\nParsed Header:\n  Port: ";
  append_number(frame.channel, out);
  // Header texts come off the wire; control characters in them must not reach
  // the terminal as such.
  out += "\n  Data Kind: '";
  if (frame.data_kind >= 0x20 && frame.data_kind < 0x7F) {
    out += static_cast<char>(frame.data_kind);
  } else {
    append_terminal_safe(out, latin1_char(frame.data_kind));
  }
  out += "' (as char)\n  Call From: ";
  append_call(frame.call_from, call, out);
  out += "\n  Call To: ";
  append_call(frame.call_to, call, out);
  out += "\n  Data Length: ";
  append_number(frame.data_len, out);
  out += "\nPayload (hex):\n";
  append_payload_hex(raw, frame.data, full_start, out);
  out += "\nPayload (ascii):\n";
  append_printable_text(frame.data, out);
  out += '\n';
}
