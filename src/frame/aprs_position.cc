#include "frame/aprs_position.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/console.h"

namespace {

constexpr double MAX_LATITUDE = 90;
constexpr double MAX_LONGITUDE = 180;

// Compressed: table, 4 latitude digits, 4 longitude digits, symbol code.
constexpr size_t COMPRESSED_LEN = 10;
// Uncompressed: "4903.50N" table "07201.75W".
constexpr size_t UNCOMPRESSED_LEN = 18;
constexpr size_t TIMESTAMP_LEN = 7;
constexpr size_t OBJECT_NAME_LEN = 9;
constexpr size_t ITEM_NAME_MIN = 3;
constexpr size_t ITEM_NAME_MAX = 9;
// Data type, 3 longitude bytes, 3 speed and course bytes, symbol code, table.
constexpr size_t MIC_E_MIN_LEN = 9;
constexpr size_t MIC_E_DESTINATION_LEN = 6;

// A set of bytes as a table, for a test per byte without a search.
using ByteSet = std::array<bool, 256>;
constexpr ByteSet byte_set(std::string_view bytes) {
  ByteSet set{};
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// The first bytes of the APRS data types (0x1C and 0x1D: the first Mic-E).
constexpr ByteSet DATA_TYPES = byte_set("\x1c\x1d!#$%&')*+,./:;<=>?@T[_`{}");
// The data types whose position is another station's: an object, an item,
// third-party traffic.
constexpr ByteSet OTHER_STATIONS_TYPES = byte_set(";)}");
// How far into a field that starts with no data type a position report may
// begin, with '!'.
constexpr size_t LATE_POSITION_REACH = 40;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

std::optional<Position> within_range(double latitude, double longitude) {
  // The comparisons also refuse NaN.
  if (!(std::fabs(latitude) <= MAX_LATITUDE) || !(std::fabs(longitude) <= MAX_LONGITUDE))
    return std::nullopt;
  return Position{latitude, longitude};
}

// Four base-91 digits ('!' to '{') as a number.
std::optional<double> base91(std::string_view digits) {
  long value = 0;
  for (char c : digits) {
    if (c < '!' || c > '{') return std::nullopt;
    value = value * 91 + (c - '!');
  }
  return static_cast<double>(value);
}

std::optional<Position> compressed(std::string_view p) {
  if (p.size() < COMPRESSED_LEN) return std::nullopt;
  char table = p[0];
  if (table != '/' && table != '\\' && !is_upper(table) && !(table >= 'a' && table <= 'j'))
    return std::nullopt;
  std::optional<double> y = base91(p.substr(1, 4));
  std::optional<double> x = base91(p.substr(5, 4));
  if (!y || !x) return std::nullopt;
  return within_range(90 - *y / 380926, -180 + *x / 190463);
}

std::optional<Position> uncompressed(std::string_view p, const DigitSource& draw_digit) {
  if (p.size() < UNCOMPRESSED_LEN) return std::nullopt;
  char table = p[8];
  if (table != '/' && table != '\\' && !is_upper(table) && !is_digit(table)) return std::nullopt;
  std::optional<double> latitude = uncompressed_latitude(p.substr(0, 8), draw_digit);
  if (!latitude) return std::nullopt;
  std::optional<double> longitude = uncompressed_longitude(p.substr(9, 9), draw_digit);
  if (!longitude) return std::nullopt;
  return within_range(*latitude, *longitude);
}

// An uncompressed position starts with a latitude digit, a compressed one
// with its symbol table, which is never a digit.
std::optional<Position> either_form(std::string_view p, const DigitSource& draw_digit) {
  if (!p.empty() && is_digit(p[0])) return uncompressed(p, draw_digit);
  return compressed(p);
}

// "092345z", "092345h" or "092345/".
bool is_timestamp(std::string_view t) {
  if (t.size() < TIMESTAMP_LEN) return false;
  for (char c : t.substr(0, 6))
    if (!is_digit(c)) return false;
  return t[6] == 'z' || t[6] == 'h' || t[6] == '/';
}

std::optional<Position> object(std::string_view info, const DigitSource& draw_digit) {
  // ";" name(9) "*"|"_" timestamp(7) position
  constexpr size_t STATE_AT = 1 + OBJECT_NAME_LEN;
  if (info.size() <= STATE_AT || (info[STATE_AT] != '*' && info[STATE_AT] != '_'))
    return std::nullopt;
  std::string_view rest = info.substr(STATE_AT + 1);
  if (!is_timestamp(rest)) return std::nullopt;
  return either_form(rest.substr(TIMESTAMP_LEN), draw_digit);
}

std::optional<Position> item(std::string_view info, const DigitSource& draw_digit) {
  // ")" name(3..9) "!"|"_" position; the name holds neither mark.
  size_t end = info.find_first_of("!_", 1);
  if (end == std::string_view::npos || end - 1 < ITEM_NAME_MIN || end - 1 > ITEM_NAME_MAX)
    return std::nullopt;
  return either_form(info.substr(end + 1), draw_digit);
}

// One destination character of a Mic-E position.
struct MicEChar {
  int digit = 0;       // latitude digit; meaningless when blank
  bool blank = false;  // an ambiguity blank
  bool high = false;   // north, +100 degrees, west (in characters 4, 5, 6)
};

std::optional<MicEChar> mic_e_char(char c, bool in_latitude_only) {
  if (is_digit(c)) return MicEChar{c - '0', false, false};
  if (c == 'L' || c == ' ') return MicEChar{0, true, false};
  if (c >= 'P' && c <= 'Y') return MicEChar{c - 'P', false, true};
  if (c == 'Z') return MicEChar{0, true, true};
  // A to K carry a custom message bit, only in the first three characters.
  if (in_latitude_only && c >= 'A' && c <= 'J') return MicEChar{c - 'A', false, false};
  if (in_latitude_only && c == 'K') return MicEChar{0, true, false};
  return std::nullopt;
}

std::optional<Position> mic_e(std::string_view destination, std::string_view info,
                              const DigitSource& draw_digit) {
  if (info.size() < MIC_E_MIN_LEN) return std::nullopt;
  std::string_view call = destination.substr(0, destination.find('-'));
  // The address field pads a shorter call sign with blanks.
  if (call.size() > MIC_E_DESTINATION_LEN) return std::nullopt;
  std::array<MicEChar, MIC_E_DESTINATION_LEN> chars;
  bool any_blank = false;
  for (size_t i = 0; i < MIC_E_DESTINATION_LEN; ++i) {
    std::optional<MicEChar> c = mic_e_char(i < call.size() ? call[i] : ' ', i < 3);
    if (!c) return std::nullopt;
    chars[i] = *c;
    any_blank = any_blank || c->blank;
  }
  int fill = any_blank ? draw_digit() : 0;
  int digits[MIC_E_DESTINATION_LEN];
  for (size_t i = 0; i < MIC_E_DESTINATION_LEN; ++i)
    digits[i] = chars[i].blank ? fill : chars[i].digit;
  double latitude = digits[0] * 10 + digits[1] +
                    (digits[2] * 1000 + digits[3] * 100 + digits[4] * 10 + digits[5]) / 100.0 / 60;
  if (!chars[3].high) latitude = -latitude;

  std::array<int, 3> lon;
  for (size_t i = 0; i < 3; ++i) {
    auto byte = static_cast<unsigned char>(info[1 + i]);
    if (byte < 28 || byte > 127) return std::nullopt;
    lon[i] = byte - 28;
  }
  int degrees = lon[0] + (chars[4].high ? 100 : 0);
  if (degrees >= 180 && degrees <= 189) degrees -= 80;
  if (degrees >= 190 && degrees <= 199) degrees -= 190;
  int minutes = lon[1] >= 60 ? lon[1] - 60 : lon[1];
  double longitude = degrees + (minutes * 100 + lon[2]) / 100.0 / 60;
  if (chars[5].high) longitude = -longitude;
  return within_range(latitude, longitude);
}

// "ddmm.mmmm" (or "dddmm.mmmm" for a longitude) and its hemisphere letter.
std::optional<double> nmea_field(std::string_view f, std::string_view hemisphere,
                                 size_t degree_digits, char positive, char negative) {
  size_t point = f.find('.');
  size_t whole = point == std::string_view::npos ? f.size() : point;
  if (whole != degree_digits + 2) return std::nullopt;
  int degrees = 0;
  for (char c : f.substr(0, degree_digits)) {
    if (!is_digit(c)) return std::nullopt;
    degrees = degrees * 10 + (c - '0');
  }
  std::string_view minutes_text = f.substr(degree_digits);
  for (char c : minutes_text)
    if (!is_digit(c) && c != '.') return std::nullopt;
  double minutes = 0;
  const char* end = minutes_text.data() + minutes_text.size();
  auto [ptr, ec] = std::from_chars(minutes_text.data(), end, minutes);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (hemisphere.size() != 1 || (hemisphere[0] != positive && hemisphere[0] != negative))
    return std::nullopt;
  double value = degrees + minutes / 60;
  return hemisphere[0] == negative ? -value : value;
}

// A sentence may end in "*" and two hex digits, the XOR of the bytes between
// "$" and "*"; a sentence without them is taken as it is.
bool checksum_holds(std::string_view sentence) {
  size_t star = sentence.find('*');
  if (star == std::string_view::npos) return true;
  std::string_view digits = sentence.substr(star + 1, 2);
  if (digits.size() != 2) return false;
  unsigned expected = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + 2, expected, 16);
  if (ec != std::errc() || ptr != digits.data() + 2) return false;
  unsigned sum = 0;
  for (char c : sentence.substr(1, star - 1)) sum ^= static_cast<unsigned char>(c);
  return sum == expected;
}

std::optional<Position> nmea(std::string_view info) {
  // "$" talker(2) sentence(3) "," ...
  if (info.size() < 7 || !is_upper(info[1]) || !is_upper(info[2]) || info[6] != ',')
    return std::nullopt;
  if (!checksum_holds(info)) return std::nullopt;
  std::string_view sentence = info.substr(3, 3);
  if (sentence != "RMC" && sentence != "GGA") return std::nullopt;
  // The fields up to the fix quality of GGA; the last one may carry the
  // checksum, which is not needed here.
  constexpr size_t FIELDS = 7;
  std::array<std::string_view, FIELDS> field;
  std::string_view rest = info.substr(7);
  for (size_t i = 1; i < FIELDS; ++i) {
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos && i + 1 < FIELDS) return std::nullopt;
    field[i] = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  size_t at = 2;  // GGA: time, latitude, N/S, longitude, E/W, quality
  if (sentence == "RMC") {
    // RMC: time, status, latitude, N/S, longitude, E/W
    if (field[2] != "A") return std::nullopt;
    at = 3;
  } else {
    std::string_view quality = field[6].substr(0, field[6].find('*'));
    int fix = 0;
    auto [ptr, ec] = std::from_chars(quality.data(), quality.data() + quality.size(), fix);
    if (ec != std::errc() || ptr != quality.data() + quality.size() || fix <= 0)
      return std::nullopt;
  }
  std::optional<double> latitude = nmea_field(field[at], field[at + 1], 2, 'N', 'S');
  std::optional<double> longitude = nmea_field(field[at + 2], field[at + 3], 3, 'E', 'W');
  if (!latitude || !longitude) return std::nullopt;
  return within_range(*latitude, *longitude);
}

}  // namespace

std::string_view information_field(std::span<const uint8_t> data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  size_t cr = text.find('\r');
  if (cr == std::string_view::npos) return {};
  text.remove_prefix(cr + 1);
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '\0'))
    --end;
  return text.substr(0, end);
}

bool may_give_senders_position(std::string_view info) {
  if (info.empty()) return false;
  const auto type = static_cast<unsigned char>(info[0]);
  if (DATA_TYPES[type]) return !OTHER_STATIONS_TYPES[type];
  return info.substr(0, LATE_POSITION_REACH).find('!') != std::string_view::npos;
}

std::optional<Position> decode_aprs_position(std::string_view destination, std::string_view info,
                                             const DigitSource& draw_digit) {
  if (info.empty()) return std::nullopt;
  switch (info[0]) {
    case '!':
    case '=':
      // "!!" starts a weather station's data, whose '!' is no symbol table.
      return either_form(info.substr(1), draw_digit);
    case '/':
    case '@':
      if (!is_timestamp(info.substr(1))) return std::nullopt;
      return either_form(info.substr(1 + TIMESTAMP_LEN), draw_digit);
    case ';':
      return object(info, draw_digit);
    case ')':
      return item(info, draw_digit);
    case '`':
    case '\'':
      return mic_e(destination, info, draw_digit);
    case '$':
      return nmea(info);
    default:
      return std::nullopt;
  }
}

std::optional<Position> position_of_any_format(std::string_view text, std::string_view destination,
                                               std::string_view info, const DigitSource& draw_digit,
                                               Console& console) {
  return refuse_relayed(text, decode_aprs_position(destination, info, draw_digit), console);
}
