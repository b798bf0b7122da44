// callsign_text on arbitrary 10-byte call-sign fields: the result is always
// well-formed UTF-8 without NUL, and a field whose bytes before the first NUL
// are already valid UTF-8 comes back unchanged.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "utf8_check.h"
#include "wire/agwpe_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, 10> field{};
  std::memcpy(field.data(), data, size < field.size() ? size : field.size());

  std::string text = callsign_text(field);

  size_t prefix_len = 0;
  while (prefix_len < field.size() && field[prefix_len] != 0) ++prefix_len;
  std::string_view prefix(reinterpret_cast<const char*>(field.data()), prefix_len);

  if (!is_valid_utf8(text)) std::abort();
  if (text.find('\0') != std::string::npos) std::abort();
  // Every input byte yields at most one U+FFFD (three bytes).
  if (text.size() > 3 * prefix_len) std::abort();
  if (is_valid_utf8(prefix) && text != prefix) std::abort();
  return 0;
}
