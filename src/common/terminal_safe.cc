#include "common/terminal_safe.h"

#include <cstdint>

#include "common/byte_scan.h"

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the character to replace that starts with 0xE2 `second` `third`
// (a General Punctuation character), or 0 when it is kept.
std::size_t unsafe_punctuation_length(uint8_t second, uint8_t third) {
  if (second == 0x80) {
    // U+200B..U+200F, U+202A..U+202E
    return (third >= 0x8B && third <= 0x8F) || (third >= 0xAA && third <= 0xAE) ? 3 : 0;
  }
  if (second == 0x81) {
    // U+2060, U+2066..U+2069
    return third == 0xA0 || (third >= 0xA6 && third <= 0xA9) ? 3 : 0;
  }
  return 0;
}

// Length of the character to replace at the start of `text`, or 0 when its
// first byte is kept. Only the bytes that terminal_clean_run stops at can
// start one.
std::size_t unsafe_length(std::string_view text) {
  auto at = [&](std::size_t i) {
    return i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{0};
  };
  const uint8_t lead = at(0);
  if (lead < 0x20 || lead == 0x7F) return 1;
  const uint8_t second = at(1);
  switch (lead) {
    case 0xC2:  // U+0080..U+009F
      return second >= 0x80 && second <= 0x9F ? 2 : 0;
    case 0xD8:  // U+061C
      return second == 0x9C ? 2 : 0;
    case 0xE2:
      return unsafe_punctuation_length(second, at(2));
    case 0xEF:  // U+FEFF
      return second == 0xBB && at(2) == 0xBF ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::string terminal_safe(std::string_view text) {
  std::string out;
  append_terminal_safe(out, text);
  return out;
}

void append_terminal_safe(std::string& out, std::string_view text) {
  // Nearly every text is clean: copied whole, or in runs between the bytes
  // that could start a character to replace.
  std::size_t clean = terminal_clean_run(text.data(), text.size());
  if (clean == text.size()) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    out.append(text.substr(0, clean));
    text.remove_prefix(clean);
    if (text.empty()) break;
    if (std::size_t length = unsafe_length(text); length > 0) {
      out.append(REPLACEMENT);
      text.remove_prefix(length);
    } else {
      out.push_back(text.front());
      text.remove_prefix(1);
    }
    clean = terminal_clean_run(text.data(), text.size());
  }
}
