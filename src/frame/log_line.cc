#include "frame/log_line.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

#include "frame/monitor_parse.h"
#include "wire/ax25.h"

namespace {

constexpr uint8_t CONTROL_UI = 0x03;
constexpr uint8_t PID_NO_LAYER_3 = 0xF0;
constexpr std::size_t TIME_LEN = 24;  // "2027-01-03T05:08:27.123Z"
constexpr int MAX_SSID = 15;
constexpr int MAX_CHANNEL = 255;
constexpr std::size_t MAX_CALL = 6;
constexpr std::size_t MAX_HOPS = AX25_MAX_ADDRESSES - 2;
constexpr std::string_view ESCAPE_LEAD = "<0x";
constexpr std::string_view HEX = "0123456789abcdef";

// Writes `value` in the `width` decimal digits from `at`, zeros in front.
void put_digits(char* at, unsigned value, std::size_t width) {
  for (std::size_t i = width; i-- > 0; value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// The time written digit by digit into its template: a formatted print per
// frame would cost more than the rest of the line.
void append_time(std::string& out, int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(unix_ms)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{at - day};
  char text[TIME_LEN] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0',
                         '0', ':', '0', '0', ':', '0', '0', '.', '0', '0', '0', 'Z'};
  put_digits(text, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  put_digits(text + 5, static_cast<unsigned>(date.month()), 2);
  put_digits(text + 8, static_cast<unsigned>(date.day()), 2);
  put_digits(text + 11, static_cast<unsigned>(time.hours().count()), 2);
  put_digits(text + 14, static_cast<unsigned>(time.minutes().count()), 2);
  put_digits(text + 17, static_cast<unsigned>(time.seconds().count()), 2);
  put_digits(text + 20, static_cast<unsigned>(time.subseconds().count()), 3);
  out.append(text, TIME_LEN);
}

bool needs_escape(uint8_t byte) {
  return byte < 0x20 || byte == 0x7F || byte == '<';
}

// The bytes that need no escape go in runs, one append each.
void append_info(std::string& out, std::span<const uint8_t> info) {
  const auto* at = info.data();
  const auto* const end = at + info.size();
  while (at < end) {
    const auto* run = at;
    while (run < end && !needs_escape(*run)) ++run;
    out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(run - at));
    if (run == end) break;
    out.append(ESCAPE_LEAD);
    const char code[] = {HEX[*run >> 4], HEX[*run & 0x0F], '>'};
    out.append(code, sizeof code);
    at = run + 1;
  }
}

// The frame's type as the listing names it, from the bracket its monitor
// header carries.
std::string frame_type_of(std::span<const uint8_t> ax25) {
  std::string scratch;
  return std::string(classify_header(ax25_description(ax25), scratch));
}

}  // namespace

void append_log_line(std::string& out, int64_t unix_ms, int channel, std::span<const uint8_t> ax25,
                     std::string_view frame_type) {
  const std::size_t start = out.size();
  append_time(out, unix_ms);
  out.push_back(' ');
  char number[12];
  out.append(number, std::to_chars(number, number + sizeof number, channel).ptr);
  out.push_back(' ');
  const auto addresses = append_tnc2_addresses(out, ax25);
  if (!addresses) {
    out.resize(start);
    return;
  }
  out.push_back(':');
  const std::size_t control_at = *addresses;
  const bool plain_ui = ax25[control_at] == CONTROL_UI && control_at + 1 < ax25.size() &&
                        ax25[control_at + 1] == PID_NO_LAYER_3;
  if (plain_ui) {
    append_info(out, ax25.subspan(control_at + 2));
  } else {
    out.push_back('<');
    if (frame_type.empty())
      out.append(frame_type_of(ax25));
    else
      out.append(frame_type);
    out.push_back('>');
  }
  out.push_back('\n');
}

namespace {

// The decimal number of `text` (one to four digits, nothing else) if it is
// at most `max`.
std::optional<int> small_number(std::string_view text, int max) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::expected<int64_t, std::string> parse_time(std::string_view t) {
  using namespace std::chrono;
  const auto bad = [t] { return std::unexpected("bad time \"" + std::string(t) + "\""); };
  if (t.size() != TIME_LEN || t.substr(4, 1) != "-" || t.substr(7, 1) != "-" ||
      t.substr(10, 1) != "T" || t.substr(13, 1) != ":" || t.substr(16, 1) != ":" ||
      t.substr(19, 1) != "." || t.substr(23, 1) != "Z")
    return bad();
  // Where each field starts, how long it is and its greatest value.
  static constexpr std::size_t AT[] = {0, 5, 8, 11, 14, 17, 20};
  static constexpr std::size_t LEN[] = {4, 2, 2, 2, 2, 2, 3};
  static constexpr int MAX[] = {9999, 12, 31, 23, 59, 59, 999};
  int v[7];
  for (std::size_t i = 0; i < 7; ++i) {
    const auto number = small_number(t.substr(AT[i], LEN[i]), MAX[i]);
    if (!number) return bad();
    v[i] = *number;
  }
  const year_month_day date{year(v[0]), month(static_cast<unsigned>(v[1])),
                            day(static_cast<unsigned>(v[2]))};
  if (!date.ok()) return bad();
  const auto at = sys_days(date) + hours(v[3]) + minutes(v[4]) + seconds(v[5]) + milliseconds(v[6]);
  return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

// Appends the address field of "CALL[-SSID]" to `ax25`, with `bits`
// (command or has-been-repeated, end of field) or'ed into its SSID byte.
bool put_address(std::vector<uint8_t>& ax25, std::string_view text, uint8_t bits) {
  int ssid = 0;
  if (const auto dash = text.rfind('-'); dash != std::string_view::npos) {
    const auto number = small_number(text.substr(dash + 1), MAX_SSID);
    if (!number) return false;
    ssid = *number;
    text = text.substr(0, dash);
  }
  if (text.empty() || text.size() > MAX_CALL) return false;
  for (std::size_t i = 0; i < MAX_CALL; ++i) {
    const char ch = i < text.size() ? text[i] : ' ';
    if (ch <= ' ' && i < text.size()) return false;
    ax25.push_back(static_cast<uint8_t>(static_cast<uint8_t>(ch) << 1));
  }
  ax25.push_back(static_cast<uint8_t>(0x60 | (ssid << 1) | bits));
  return true;
}

std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t comma; (comma = text.find(',')) != std::string_view::npos;) {
    parts.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  parts.push_back(text);
  return parts;
}

// The address field of "SRC>DST,HOP*,HOP" as a command frame carries it.
std::expected<std::vector<uint8_t>, std::string> address_bytes(std::string_view addresses) {
  const auto bad = [addresses] {
    return std::unexpected("bad addresses \"" + std::string(addresses) + "\"");
  };
  const auto gt = addresses.find('>');
  if (gt == std::string_view::npos) return bad();
  const std::vector<std::string_view> path = split_commas(addresses.substr(gt + 1));
  if (path.size() > MAX_HOPS + 1) return bad();
  std::size_t repeated = 0;
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i].ends_with('*')) repeated = i;
  std::vector<uint8_t> ax25;
  const uint8_t end = path.size() == 1 ? 0x01 : 0x00;
  bool ok = put_address(ax25, path[0], 0x80) && put_address(ax25, addresses.substr(0, gt), end);
  for (std::size_t i = 1; ok && i < path.size(); ++i) {
    std::string_view hop = path[i];
    if (i == repeated) hop.remove_suffix(1);
    const auto bits =
        static_cast<uint8_t>((i <= repeated ? 0x80 : 0) | (i + 1 == path.size() ? 0x01 : 0));
    ok = put_address(ax25, hop, bits);
  }
  if (!ok) return bad();
  return ax25;
}

std::optional<uint8_t> hex_digit(char ch) {
  const auto at = HEX.find(ch);
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<uint8_t>(at);
}

// Appends the information bytes `text` stands for to `ax25`.
std::expected<void, std::string> put_info(std::vector<uint8_t>& ax25, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte != '<') {
      if (needs_escape(byte))
        return std::unexpected("unescaped byte 0x" + std::string{HEX[byte >> 4], HEX[byte & 15]} +
                               " in the information");
      ax25.push_back(byte);
      continue;
    }
    const std::string_view escape = text.substr(i, ESCAPE_LEAD.size() + 3);
    const auto high = escape.size() == 6 ? hex_digit(escape[3]) : std::nullopt;
    const auto low = escape.size() == 6 ? hex_digit(escape[4]) : std::nullopt;
    if (!escape.starts_with(ESCAPE_LEAD) || !high || !low || escape[5] != '>')
      return std::unexpected("bad escape at \"" + std::string(text.substr(i, 6)) + "\"");
    ax25.push_back(static_cast<uint8_t>(*high << 4 | *low));
    i += escape.size() - 1;
  }
  return {};
}

// The rest of the line after the addresses' ':' into `record`.
std::expected<void, std::string> parse_body(LogRecord& record, std::string_view body) {
  const bool other = body.starts_with('<') && !body.starts_with(ESCAPE_LEAD);
  if (other) {
    if (body.size() < 3 || !body.ends_with('>'))
      return std::unexpected("bad frame type \"" + std::string(body) + "\"");
    record.kind = LogKind::OTHER;
    record.frame_type = body.substr(1, body.size() - 2);
    if (auto checked = address_bytes(record.addresses); !checked)
      return std::unexpected(checked.error());
    return {};
  }
  auto ax25 = address_bytes(record.addresses);
  if (!ax25) return std::unexpected(ax25.error());
  record.ax25 = std::move(*ax25);
  record.ax25.insert(record.ax25.end(), {CONTROL_UI, PID_NO_LAYER_3});
  return put_info(record.ax25, body);
}

}  // namespace

std::expected<LogRecord, std::string> parse_log_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  const auto time = parse_time(line.substr(0, TIME_LEN));
  if (!time) return std::unexpected(time.error());
  line.remove_prefix(TIME_LEN);
  const auto channel_end = line.find(' ', 1);
  const auto channel = line.starts_with(' ') && channel_end != std::string_view::npos
                           ? small_number(line.substr(1, channel_end - 1), MAX_CHANNEL)
                           : std::nullopt;
  if (!channel) return std::unexpected(std::string("bad channel"));
  line.remove_prefix(channel_end + 1);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos)
    return std::unexpected(std::string("no ':' after the addresses"));
  LogRecord record{
      .unix_ms = *time, .channel = *channel, .addresses = std::string(line.substr(0, colon))};
  if (auto body = parse_body(record, line.substr(colon + 1)); !body)
    return std::unexpected(body.error());
  return record;
}
