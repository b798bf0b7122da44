/*
 * Builds the beacon's line by turning each coordinate into whole hundredths of a minute, splitting
 * those into digits, and setting the symbol's two characters around the longitude.
 */
#include "outputs/igate_beacon.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// `degrees` as APRS writes them: whole degrees in `width` digits, minutes
// with two decimals, then the hemisphere letter.
std::string degrees_minutes(double degrees, int width, char positive, char negative) {
  // Rounded before the split, so 10.99999999 gives 66000 and prints as 1100.00, not 1060.00. The
  // sign returns only as the letter.
  const auto hundredths = static_cast<int64_t>(std::llround(std::abs(degrees) * 6000));
  char text[64] = {};
  std::snprintf(text, sizeof text, "%0*lld%02lld.%02lld%c", width,
                static_cast<long long>(hundredths / 6000),
                static_cast<long long>(hundredths % 6000 / 100),
                static_cast<long long>(hundredths % 100), degrees < 0 ? negative : positive);
  return text;
}

}  // namespace

std::string igate_beacon_line(std::string_view call, double latitude, double longitude,
                              std::string_view comment) {
  std::string line(call);
  line += ">APRS,TCPIP*:!";
  line += degrees_minutes(latitude, 2, 'N', 'S');
  line += 'R';
  line += degrees_minutes(longitude, 3, 'E', 'W');
  line += '&';
  line += comment;
  line += "\r\n";
  return line;
}
