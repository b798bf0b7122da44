// decode_aprs_position, position_of_any_format and information_field on
// arbitrary bytes. The first byte gives the length of the destination (modulo
// 12), the bytes after it the destination and then the information field.
// Never a crash; a position is finite and within +-90 / +-180 degrees; the
// whole step gives what the decoder gives, and none for relayed traffic; the
// information field is a view into the data that ends in none of the bytes
// the engine appends.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include <string>

#include "discard_console.h"
#include "frame/aprs_position.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view whole(reinterpret_cast<const char*>(data), size);

  std::string_view field = information_field(std::span<const uint8_t>(data, size));
  if (!field.empty()) {
    if (field.data() < whole.data() || field.data() + field.size() > whole.data() + whole.size())
      std::abort();
    char last = field.back();
    if (last == '\r' || last == '\n' || last == '\0') std::abort();
  }

  if (size == 0) return 0;
  size_t destination_len = std::min<size_t>(data[0] % 12, size - 1);
  std::string_view destination = whole.substr(1, destination_len);
  std::string_view info = whole.substr(1 + destination_len);
  int next_digit = 0;
  std::optional<Position> found = decode_aprs_position(destination, info, [&next_digit] {
    next_digit = (next_digit + 4) % 9;
    return next_digit;
  });
  if (found) {
    if (!std::isfinite(found->latitude) || !std::isfinite(found->longitude)) std::abort();
    if (std::fabs(found->latitude) > 90 || std::fabs(found->longitude) > 180) std::abort();
  }

  std::string text;
  for (char c : info)
    if ((c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n' || c == '\r') text += c;
  auto four = [] { return 4; };
  std::optional<Position> step =
      position_of_any_format(text, destination, info, four, discarded_console());
  if (text.find("TCPIP") != std::string::npos) {
    if (step) std::abort();
  } else {
    std::optional<Position> alone = decode_aprs_position(destination, info, four);
    if (step.has_value() != alone.has_value()) std::abort();
    if (step && (step->latitude != alone->latitude || step->longitude != alone->longitude))
      std::abort();
  }
  return 0;
}
