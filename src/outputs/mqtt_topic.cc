/*
 * Builds topic text from raw bytes, escaping byte by byte without decoding.
 */
#include "outputs/mqtt_topic.h"

std::string topic_level(std::string_view text) {
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A negative char would index outside HEX; unsigned, 0xC3 picks HEX[12] and HEX[3].
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || c == '/' || c == '+' || c == '#' || c == '%') {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view call_field_bytes(std::span<const uint8_t, 10> field) {
  std::size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  // The view points into the caller's field, which must outlive it.
  return {reinterpret_cast<const char*>(field.data()), n};
}

std::string default_mqtt_prefix(std::string_view host_name) {
  return "framescout/" + topic_level(host_name);
}
