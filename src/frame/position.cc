#include "frame/position.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "common/console.h"

namespace {

// Latitude (8) + '/' + longitude (9): "4903.50N/07201.75W".
constexpr size_t POSITION_LEN = 18;
constexpr size_t SLASH_OFFSET = 8;
// Minutes "mm.mm" after the degrees, then the hemisphere letter.
constexpr size_t MINUTES_LEN = 5;

// One axis of the uncompressed form: the digits of whole degrees and the
// hemisphere letters, upper case.
struct Axis {
  size_t degree_digits;
  char positive;
  char negative;
};
constexpr Axis LATITUDE{2, 'N', 'S'};
constexpr Axis LONGITUDE{3, 'E', 'W'};
constexpr char LOWER = 'a' - 'A';

constexpr std::string_view RELAYED_REFUSAL = "Dropping location, looks like 3rd party";

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_digit_or_blank(char c) {
  return is_digit(c) || c == ' ';
}

// "dd.dd" where each d may be a blank.
constexpr bool is_minutes(const char* m) {
  return is_digit_or_blank(m[0]) && is_digit_or_blank(m[1]) && m[2] == '.' &&
         is_digit_or_blank(m[3]) && is_digit_or_blank(m[4]);
}

// The shape of one coordinate at `f`, which holds at least
// degree_digits + 6 bytes.
template <Axis AXIS>
constexpr bool is_coordinate_at(const char* f) {
  for (size_t i = 0; i < AXIS.degree_digits; ++i)
    if (!is_digit(f[i])) return false;
  const char h = f[AXIS.degree_digits + MINUTES_LEN];
  return is_minutes(f + AXIS.degree_digits) &&
         (h == AXIS.positive || h == AXIS.negative || h == AXIS.positive + LOWER ||
          h == AXIS.negative + LOWER);
}

constexpr bool is_position_at(const char* p) {
  return is_coordinate_at<LATITUDE>(p) && p[SLASH_OFFSET] == '/' &&
         is_coordinate_at<LONGITUDE>(p + SLASH_OFFSET + 1);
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

// A digit source outside its promise (0..9) is a fault of the program, not of
// the frame: said on standard error, and the frame then has no position.
std::optional<Position> expects_a_number(Console& console) {
  err_line(console, "Expects a number!");
  return std::nullopt;
}

// The value of a coordinate at `f` that has the shape is_coordinate_at
// checks; none when a drawn digit is not 0..9.
template <Axis AXIS>
std::optional<double> read_coordinate(const char* f, const DigitSource& draw_digit) {
  int degrees = 0;
  for (size_t i = 0; i < AXIS.degree_digits; ++i) degrees = degrees * 10 + (f[i] - '0');
  // A field without blanks reads the same with any digit, so only a field
  // that has one draws.
  const char* minutes = f + AXIS.degree_digits;
  const bool blank =
      minutes[0] == ' ' || minutes[1] == ' ' || minutes[3] == ' ' || minutes[4] == ' ';
  const int fill = blank ? draw_digit() : 0;
  if (fill < 0 || fill > 9) return std::nullopt;
  const auto digit = [fill](char c) { return c == ' ' ? fill : c - '0'; };
  // Hundredths counted as an integer and divided by 100 give the same
  // correctly rounded double as reading the decimal text.
  const int hundredths =
      ((digit(minutes[0]) * 10 + digit(minutes[1])) * 10 + digit(minutes[3])) * 10 +
      digit(minutes[4]);
  const double value = degrees + hundredths / 100.0 / 60;
  const char h = f[AXIS.degree_digits + MINUTES_LEN];
  return h == AXIS.negative || h == AXIS.negative + LOWER ? -value : value;
}

template <Axis AXIS>
std::optional<double> coordinate(std::string_view field, const DigitSource& draw_digit) {
  if (field.size() < AXIS.degree_digits + MINUTES_LEN + 1 || !is_coordinate_at<AXIS>(field.data()))
    return std::nullopt;
  return read_coordinate<AXIS>(field.data(), draw_digit);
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

std::optional<double> uncompressed_latitude(std::string_view field, const DigitSource& draw_digit) {
  return coordinate<LATITUDE>(field, draw_digit);
}

std::optional<double> uncompressed_longitude(std::string_view field,
                                             const DigitSource& draw_digit) {
  return coordinate<LONGITUDE>(field, draw_digit);
}

std::optional<Position> refuse_relayed(std::string_view text, std::optional<Position> position,
                                       Console& console) {
  if (text.find(RELAYED_MARK) == std::string_view::npos) return position;
  if (position) out_line(console, RELAYED_REFUSAL);
  return std::nullopt;
}

std::optional<Position> extract_position(std::string_view text, const DigitSource& draw_digit,
                                         Console& console) {
  size_t at = find_position(text);
  if (at == std::string_view::npos) return std::nullopt;
  const char* p = text.data() + at;
  // The match has the shape of both coordinates: only a drawn digit outside
  // 0..9 can make a reading fail.
  std::optional<double> latitude = read_coordinate<LATITUDE>(p, draw_digit);
  if (!latitude) return expects_a_number(console);
  std::optional<double> longitude = read_coordinate<LONGITUDE>(p + SLASH_OFFSET + 1, draw_digit);
  if (!longitude) return expects_a_number(console);
  // Only a text with a position needs the look for relayed traffic.
  return refuse_relayed(text, Position{*latitude, *longitude}, console);
}
