// extract_position on arbitrary text, judged by an independent scan for the
// 18-character position form: a result appears exactly when the form occurs
// and "TCPIP" does not, it comes from the leftmost occurrence, ambiguity
// blanks take one digit 0..8 per field, and the values stay within the bounds
// the form allows (99 degrees 99.99 minutes, 999 degrees 99.99 minutes).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "discard_console.h"
#include "frame/position.h"

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool digit_or_blank(char c) {
  return digit(c) || c == ' ';
}

// "dd.dd" with blanks allowed in the four digit places.
bool minutes_field(std::string_view s) {
  return digit_or_blank(s[0]) && digit_or_blank(s[1]) && s[2] == '.' && digit_or_blank(s[3]) &&
         digit_or_blank(s[4]);
}

bool form_at(std::string_view t) {
  static constexpr std::string_view NS = "nsNS", EW = "ewEW";
  return digit(t[0]) && digit(t[1]) && minutes_field(t.substr(2, 5)) &&
         NS.find(t[7]) != std::string_view::npos && t[8] == '/' && digit(t[9]) && digit(t[10]) &&
         digit(t[11]) && minutes_field(t.substr(12, 5)) && EW.find(t[17]) != std::string_view::npos;
}

// Whether `value` is one of the readings of the degrees and minutes fields,
// trying every digit 0..8 for the blanks.
bool one_of_readings(double value, std::string_view degrees, std::string_view minutes,
                     bool negative) {
  double whole = std::stod(std::string(degrees));
  for (char fill = '0'; fill <= '8'; ++fill) {
    std::string m(minutes);
    for (char& c : m)
      if (c == ' ') c = fill;
    double reading = whole + std::stod(m) / 60;
    if (negative) reading = -reading;
    if (value == reading || (std::isnan(value) && std::isnan(reading))) return true;
    if (minutes.find(' ') == std::string_view::npos) break;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  RandomSource random = seeded_random_source();
  Console& console = discarded_console();
  std::optional<Position> found = extract_position(
      text, [&] { return random_digit(random); }, console);
  console_flush(console);

  std::optional<size_t> at;
  for (size_t i = 0; i + 18 <= text.size(); ++i) {
    if (form_at(text.substr(i, 18))) {
      at = i;
      break;
    }
  }
  bool relayed = text.find("TCPIP") != std::string_view::npos;

  if (!at || relayed) {
    if (found) std::abort();
    return 0;
  }
  if (!found) std::abort();

  double lat = found->latitude, lon = found->longitude;
  if (!std::isfinite(lat) || !std::isfinite(lon)) std::abort();
  if (std::fabs(lat) > 99 + 99.99 / 60 || std::fabs(lon) > 999 + 99.99 / 60) std::abort();

  std::string_view form = text.substr(*at, 18);
  bool south = form[7] == 's' || form[7] == 'S';
  bool west = form[17] == 'w' || form[17] == 'W';
  if (!one_of_readings(lat, form.substr(0, 2), form.substr(2, 5), south)) std::abort();
  if (!one_of_readings(lon, form.substr(9, 3), form.substr(12, 5), west)) std::abort();
  return 0;
}
