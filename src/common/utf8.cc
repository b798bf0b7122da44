#include "common/utf8.h"

char32_t utf8_code_point(const uint8_t* p, std::size_t length) {
  if (length == 1) return p[0];
  // The lead keeps 7 - length value bits: 5, 4 or 3.
  char32_t cp = p[0] & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t n = text.size();
  while (n > 0) {
    std::size_t taken = 1;
    if (p[0] >= 0x80) {
      const Utf8Sequence sequence = utf8_sequence(p, n);
      if (!sequence.whole) return false;
      taken = sequence.length;
    }
    p += taken;
    n -= taken;
  }
  return true;
}
