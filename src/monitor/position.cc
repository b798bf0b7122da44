#include "monitor/position.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/console.h"

namespace {

// Latitude (8) + '/' + longitude (9): "4903.50N/07201.75W".
constexpr size_t POSITION_LEN = 18;
constexpr size_t SLASH_OFFSET = 8;

constexpr std::string_view RELAYED_REFUSAL = "Dropping location, looks like 3rd party";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_digit_or_blank(char c) {
  return is_digit(c) || c == ' ';
}

// "dd.dd" where each d may be a blank.
bool is_minutes(const char* m) {
  return is_digit_or_blank(m[0]) && is_digit_or_blank(m[1]) && m[2] == '.' &&
         is_digit_or_blank(m[3]) && is_digit_or_blank(m[4]);
}

bool is_north_south(char c) {
  return c == 'N' || c == 'S' || c == 'n' || c == 's';
}
bool is_east_west(char c) {
  return c == 'E' || c == 'W' || c == 'e' || c == 'w';
}

bool is_position_at(const char* p) {
  return is_digit(p[0]) && is_digit(p[1]) && is_minutes(p + 2) && is_north_south(p[7]) &&
         p[8] == '/' && is_digit(p[9]) && is_digit(p[10]) && is_digit(p[11]) &&
         is_minutes(p + 12) && is_east_west(p[17]);
}

// Start of the leftmost match in `text`, or npos.
size_t find_position(std::string_view text) {
  if (text.size() < POSITION_LEN) return std::string_view::npos;
  size_t slash = text.find('/', SLASH_OFFSET);
  while (slash != std::string_view::npos && slash + POSITION_LEN - SLASH_OFFSET <= text.size()) {
    if (is_position_at(text.data() + slash - SLASH_OFFSET)) return slash - SLASH_OFFSET;
    slash = text.find('/', slash + 1);
  }
  return std::string_view::npos;
}

[[noreturn]] void expects_a_number(Console& console) {
  err_line(console, "Expects a number!");
  std::exit(101);
}

// Whole degrees: a few decimal digits, read as an integer, which gives the
// same double as reading the text.
double read_number(std::string_view digits, Console& console) {
  int value = 0;
  for (char c : digits) {
    if (!is_digit(c)) expects_a_number(console);
    value = value * 10 + (c - '0');
  }
  return value;
}

// Minutes "dd.dd" with each blank read as `digit`. Hundredths counted as an
// integer and divided by 100 give the same correctly rounded double as
// reading the decimal text, without building the text.
double read_minutes(std::string_view field, int digit, Console& console) {
  int hundredths = 0;
  for (char c : field) {
    if (c == '.') continue;
    int d = c == ' ' ? digit : c - '0';
    if (d < 0 || d > 9) expects_a_number(console);
    hundredths = hundredths * 10 + d;
  }
  return hundredths / 100.0;
}

}  // namespace

RandomSource seeded_random_source() {
  return {uint64_t{std::random_device{}()} << 32 | std::random_device{}()};
}

// splitmix64 gives 32 random bits; scaled to nine values by a multiply with
// rejection of the few products that would favour some digits, so every digit
// is exactly as likely (cheaper per draw than the standard engine and
// distribution).
int random_digit(RandomSource& source) {
  uint64_t& state = source.state;
  constexpr uint64_t DIGITS = 9;
  constexpr uint64_t REJECT_BELOW = (uint64_t{1} << 32) % DIGITS;
  for (;;) {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    uint64_t scaled = (z >> 32) * DIGITS;
    if ((scaled & 0xFFFFFFFFULL) >= REJECT_BELOW) return static_cast<int>(scaled >> 32);
  }
}

namespace {

// The digit that fills the blanks of one minutes field; a field without
// blanks reads the same with any digit, so only a field that has one draws.
int digit_for(std::string_view field, const DigitSource& draw_digit) {
  return field.find(' ') == std::string_view::npos ? 0 : draw_digit();
}

}  // namespace

std::optional<Position> extract_position(std::string_view text, const DigitSource& draw_digit,
                                         Console& console) {
  size_t at = find_position(text);
  if (at == std::string_view::npos) return std::nullopt;
  // Only a text with a position needs the look for relayed traffic.
  bool third_party = text.find("TCPIP") != std::string_view::npos;
  std::string_view p = text.substr(at, POSITION_LEN);

  std::string_view lat_minutes = p.substr(2, 5);
  double latitude = read_number(p.substr(0, 2), console) +
                    read_minutes(lat_minutes, digit_for(lat_minutes, draw_digit), console) / 60;
  if (p[7] == 'S' || p[7] == 's') latitude = -latitude;
  std::string_view lon_minutes = p.substr(12, 5);
  double longitude = read_number(p.substr(9, 3), console) +
                     read_minutes(lon_minutes, digit_for(lon_minutes, draw_digit), console) / 60;
  if (p[17] == 'W' || p[17] == 'w') longitude = -longitude;

  if (third_party) {
    out_line(console, RELAYED_REFUSAL);
    return std::nullopt;
  }
  return Position{latitude, longitude};
}
