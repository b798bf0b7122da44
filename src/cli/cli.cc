#include "cli/cli.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/console.h"
#include "common/line_speed.h"
#include "common/terminal_safe.h"
#include "common/url.h"
#include "common/utf8.h"

namespace {

constexpr std::string_view ABOUT =
    "Monitors the frames of a packet engine such as Direwolf over AGWPE, or of a KISS TNC "
    "over TCP or a serial line.";
constexpr std::string_view PROGRAM_NAME = "framescout";

/// Used as the upper bound of values per --filter occurrence. It stays below
/// the size at which the parser would switch on its "[a,b]" vector syntax,
/// so every value is taken unchanged.
constexpr int MAX_FILTER_VALUES = 1 << 20;

enum class Kind {
  flag,    // present or absent, never a value
  value,   // exactly one value per occurrence, at most one occurrence
  number,  // like value, but a value may begin with '-' (negative numbers)
  list,    // one or more values per occurrence, any number of occurrences
};

/// What the parser made of one option: whether it was given, and its value
/// texts (the default text alone when it was not given and has one).
struct OptionValue {
  bool given = false;
  std::vector<std::string> texts;
};

/// One row of the option table. Each row fills its own Cli field, so the order
/// of the rows only sets the help order.
struct OptionEntry {
  char short_name;  // 0 when the option has only a long name
  std::string_view long_name;
  std::string_view value_name;
  std::string help;
  std::string_view default_text;  // empty when the option has no default
  bool required = false;
  Kind kind = Kind::value;
  /// The value check: an error message, or empty when the text is accepted.
  std::string (*check)(std::string_view) = nullptr;
  /// Fills the option's Cli field. Called only for a value that passed
  /// `check`, so its conversion cannot fail.
  void (*fill)(Cli& cli, const OptionValue& value) = nullptr;
};

template <typename T>
std::string message_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

std::string check_ip(std::string_view t) {
  return message_of(parse_ip(t));
}
std::string check_port(std::string_view t) {
  return message_of(parse_port(t));
}
std::string check_channels(std::string_view t) {
  return message_of(parse_channels(t));
}
std::string check_freqs(std::string_view t) {
  return message_of(parse_freqs(t));
}
// A latitude or longitude whose size is at most `limit` degrees; an infinite
// or undefined one is taken (it is sent as null).
std::string check_degrees(std::string_view t, std::string_view what, int limit) {
  auto value = parse_coordinate(t);
  if (!value) return value.error();
  if (std::isfinite(*value) && std::abs(*value) > limit)
    return std::string(what) + " must be between -" + std::to_string(limit) + " and " +
           std::to_string(limit) + ".";
  return "";
}
std::string check_latitude(std::string_view t) {
  return check_degrees(t, "A latitude", 90);
}
std::string check_longitude(std::string_view t) {
  return check_degrees(t, "A longitude", 180);
}
std::string check_baud(std::string_view t) {
  return message_of(parse_baud(t));
}
std::string check_host_port(std::string_view t) {
  return message_of(parse_host_port(t));
}
std::string check_file(std::string_view t) {
  return t.empty() ? "a file name is required" : "";
}
std::string check_mqtt_url(std::string_view t) {
  return message_of(parse_mqtt_url(t));
}
std::string check_mqtt_prefix(std::string_view t) {
  return message_of(parse_mqtt_prefix(t));
}
std::string check_listen_address(std::string_view t) {
  return message_of(parse_listen_address(t));
}
std::string check_minutes(std::string_view t) {
  return message_of(parse_minutes(t));
}
std::string check_replay_speed(std::string_view t) {
  return message_of(parse_replay_speed(t));
}
std::string check_spot_url(std::string_view t) {
  return message_of(check_web_url(t));
}

std::vector<std::string> split_at_commas(const std::string& text);
std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max);

std::string check_beacon_minutes(std::string_view t) {
  return parse_decimal(t, 1440) ? "" : "a whole number of minutes from 0 to 1440 is required";
}
// What may stand in an APRS comment: printable ASCII, but the '|' and '~'
// that TNCs reserve.
std::string check_igate_comment(std::string_view t) {
  const bool printable = std::all_of(
      t.begin(), t.end(), [](char ch) { return ch >= ' ' && ch <= '~' && ch != '|' && ch != '~'; });
  if (!printable) return "only printable ASCII, but '|' and '~', may stand in the comment";
  if (t.size() > IGATE_COMMENT_LIMIT)
    return "at most " + std::to_string(IGATE_COMMENT_LIMIT) + " characters are allowed";
  return "";
}

// The options of the engine link, the listing and the heard list, in help order.
std::vector<OptionEntry> link_options() {
  return {
      {'i', "ip", "IP", "Address of the packet engine, an IPv4 or IPv6 literal (e.g. 127.0.0.1)",
       "", true, Kind::value, check_ip,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.ip = *parse_ip(v.texts.at(0));
       }},
      {'p', "port", "PORT", "TCP port of the packet engine (e.g. 8000, Direwolf's AGWPE port)", "",
       true, Kind::value, check_port,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.port = *parse_port(v.texts.at(0));
       }},
      {0, "kiss", "", "The engine at --ip/--port speaks KISS over TCP instead of AGWPE", "", false,
       Kind::flag, nullptr, [](Cli& c, const OptionValue& v) { c.kiss = v.given; }},
      {0, "serial", "DEVICE",
       "KISS TNC on this serial line (e.g. /dev/ttyUSB0) instead of --ip/--port", "", false,
       Kind::value, nullptr,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.serial = v.texts.at(0);
       }},
      {0, "baud", "RATE", "Speed of the --serial line", "9600", false, Kind::value, check_baud,
       [](Cli& c, const OptionValue& v) { c.baud = *parse_baud(v.texts.at(0)); }},
      {'c', "channel", "CHANNEL",
       "AGWPE channels to monitor (0-255), or KISS ports (0-15), comma-separated", "0", false,
       Kind::value, check_channels,
       [](Cli& c, const OptionValue& v) { c.channels = *parse_channels(v.texts.at(0)); }},
      {'d', "debug", "",
       "Instead of the listing, dump every frame received (any channel): its bytes "
       "in hex, its header fields and its text",
       "", false, Kind::flag, nullptr, [](Cli& c, const OptionValue& v) { c.debug = v.given; }},
      {'u', "ui-only", "", "Only monitor UI frames", "", false, Kind::flag, nullptr,
       [](Cli& c, const OptionValue& v) { c.ui_only = v.given; }},
      {'a', "all-positions", "",
       "For the events and spots, also read alternate-table, compressed, Mic-E and NMEA "
       "positions",
       "", false, Kind::flag, nullptr,
       [](Cli& c, const OptionValue& v) { c.all_positions = v.given; }},
      {0, "utf8", "", "Keep text in other scripts (valid UTF-8) instead of only ASCII", "", false,
       Kind::flag, nullptr, [](Cli& c, const OptionValue& v) { c.utf8 = v.given; }},
      {0, "heard", "FILE",
       "Keep a list of the stations heard in this JSON file (rewritten every 60 s and at the stop)",
       "", false, Kind::value, check_file,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.heard = v.texts.at(0);
       }},
  };
}

// The options of the record of what is heard, in help order.
std::vector<OptionEntry> record_options() {
  return {
      {0, "pcap", "FILE",
       "Append every frame heard to this pcap file (AX.25 with a KISS header, link type 202; "
       "written every loop turn, opened anew on SIGHUP)",
       "", false, Kind::value, check_file,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.pcap = v.texts.at(0);
       }},
      {0, "log", "FILE",
       "Append a line per frame heard to this file: UTC time, channel, TNC2 path and "
       "information (written every loop turn, opened anew on SIGHUP)",
       "", false, Kind::value, check_file,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.log = v.texts.at(0);
       }},
  };
}

// The options of the events and spots, in help order.
std::vector<OptionEntry> report_options() {
  return {
      {'b', "uip", "UIP", "Send UDP to what IP address (e.g. 127.0.0.1)", "127.0.0.1", false,
       Kind::value, check_ip,
       [](Cli& c, const OptionValue& v) { c.uip = *parse_ip(v.texts.at(0)); }},
      {'k', "uport", "UPORT", "Send UDP to what port (e.g. 8000; 55555 disables UDP)", "55555",
       false, Kind::value, check_port,
       [](Cli& c, const OptionValue& v) { c.uport = *parse_port(v.texts.at(0)); }},
      {'s', "my-call", "MY_CALL", "Your call sign, sent with the events and spots (e.g. N0CALL)",
       "", false, Kind::value, nullptr,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.my_call = v.texts.at(0);
       }},
      {'o', "heardmap", "", "Post a spot of every UI frame (see --heardmap-alt)", "", false,
       Kind::flag, nullptr, [](Cli& c, const OptionValue& v) { c.heardmap = v.given; }},
      {'O', "heardmap-alt", "HEARDMAP_ALT",
       std::string("Post spots to this URL instead of the built-in placeholder ") +
           FRAMESCOUT_SPOT_URL,
       "", false, Kind::value, check_spot_url,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.heardmap_alt = v.texts.at(0);
       }},
      {0, "heardmap-alt-file", "FILE",
       "Post spots to the URL on the first line of FILE, kept off the command line (default: "
       "$CREDENTIALS_DIRECTORY/heardmap-alt)",
       "", false, Kind::value, nullptr,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.heardmap_alt_file = v.texts.at(0);
       }},
      {'f', "freq", "FREQ",
       "Frequency in Hz sent with the events and spots, or one per channel, comma-separated",
       "14105000", false, Kind::value, check_freqs,
       [](Cli& c, const OptionValue& v) { c.freqs = *parse_freqs(v.texts.at(0)); }},
      {'y', "my-lat", "MY_LAT",
       "Your latitude in decimal degrees (e.g. 45.5), sent with the events and spots", "", false,
       Kind::number, check_latitude,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.my_lat = *parse_coordinate(v.texts.at(0));
       }},
      {'x', "my-lon", "MY_LON",
       "Your longitude in decimal degrees (e.g. -93.25), sent with the events and spots", "", false,
       Kind::number, check_longitude,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.my_lon = *parse_coordinate(v.texts.at(0));
       }},
      {'t', "filter", "FILTER",
       "Source call signs not to spot (your own, for example), comma-separated; each is "
       "compared exactly, SSID included",
       "", false, Kind::list, nullptr,
       [](Cli& c, const OptionValue& v) {
         for (const auto& text : v.texts)
           for (auto& part : split_at_commas(text)) c.filter.push_back(std::move(part));
       }},
  };
}

// The options of the gateways to APRS-IS and MQTT, in help order.
// --http and its other name --metrics.
void set_http_address(Cli& c, const OptionValue& v) {
  if (!v.given) return;
  ListenAddress address = *parse_listen_address(v.texts.at(0));
  c.metrics_ip = std::move(address.ip);
  c.metrics_port = address.port;
}

std::vector<OptionEntry> gateway_options() {
  return {
      {0, "igate", "HOST:PORT",
       "Gate what is heard to APRS-IS (e.g. rotate.aprs2.net:14580), logged in as --my-call", "",
       false, Kind::value, check_host_port,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.igate = *parse_host_port(v.texts.at(0));
       }},
      {0, "igate-passcode-file", "FILE",
       "The APRS-IS passcode is on the first line of FILE (default: "
       "$CREDENTIALS_DIRECTORY/igate-passcode)",
       "", false, Kind::value, nullptr,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.igate_passcode_file = v.texts.at(0);
       }},
      {0, "igate-beacon", "MINUTES",
       "Send this station's position (--my-lat, --my-lon) to APRS-IS every MINUTES, the first "
       "a minute after logging in (0: never)",
       "30", false, Kind::value, check_beacon_minutes,
       [](Cli& c, const OptionValue& v) {
         c.igate_beacon_minutes = static_cast<int>(*parse_decimal(v.texts.at(0), 1440));
         c.igate_beacon_given = v.given;
       }},
      {0, "igate-comment", "TEXT", "The comment of the iGate's beacon", "", false, Kind::value,
       check_igate_comment,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.igate_comment = v.texts.at(0);
       }},
      {0, "mqtt", "URL", "Also publish the events to this MQTT broker: mqtt://[user@]host[:port]",
       "", false, Kind::value, check_mqtt_url,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.mqtt = *parse_mqtt_url(v.texts.at(0));
       }},
      {0, "mqtt-password-file", "FILE",
       "The MQTT password is this file's first line (default: "
       "$CREDENTIALS_DIRECTORY/mqtt-password)",
       "", false, Kind::value, nullptr,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.mqtt_password_file = v.texts.at(0);
       }},
      {0, "mqtt-prefix", "PREFIX", "MQTT topic prefix (default: framescout/{host name})", "", false,
       Kind::value, check_mqtt_prefix,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.mqtt_prefix = *parse_mqtt_prefix(v.texts.at(0));
       }},
      {0, "http", "HOST:PORT",
       "Serve the page at /, Prometheus metrics at /metrics, the heard list at /heard.json "
       "and the live events at /events on this address (e.g. 127.0.0.1:9750, [::1]:9750; "
       "a port alone means 127.0.0.1)",
       "", false, Kind::value, check_listen_address, set_http_address},
      {0, "metrics", "HOST:PORT", "Another name for --http", "", false, Kind::value,
       check_listen_address, set_http_address},
      {0, "quiet-warning", "MINUTES",
       "Warn when nothing is heard on the channel for this many minutes while connected "
       "(fractions allowed; 0: never)",
       "30", false, Kind::value, check_minutes,
       [](Cli& c, const OptionValue& v) { c.quiet_minutes = *parse_minutes(v.texts.at(0)); }},
  };
}

// The options of a replay, in help order.
std::vector<OptionEntry> replay_options() {
  return {
      {0, "replay", "FILE",
       "Replay the frames of this capture (pcap or pcapng, AX.25 or AX.25 KISS) or --log file "
       "instead of reading a TNC or engine; the run ends at the file's end",
       "", false, Kind::value, check_file,
       [](Cli& c, const OptionValue& v) {
         if (v.given) c.replay = v.texts.at(0);
       }},
      {0, "replay-speed", "X",
       "Replay at X times the recorded pace (fractions allowed; 0: as fast as the outputs take "
       "it)",
       "0", false, Kind::value, check_replay_speed,
       [](Cli& c, const OptionValue& v) { c.replay_speed = *parse_replay_speed(v.texts.at(0)); }},
  };
}

/// The option table, in help order.
const std::vector<OptionEntry>& option_table() {
  static const std::vector<OptionEntry> table = [] {
    std::vector<OptionEntry> all = link_options();
    for (auto part : {record_options, report_options, gateway_options, replay_options}) {
      std::vector<OptionEntry> rows = part();
      all.insert(all.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
    }
    return all;
  }();
  return table;
}

// The parser's own help and version flags, known to the argument scan below.
const OptionEntry HELP_SPEC{'h', "help", "", "", "", false, Kind::flag, nullptr};
const OptionEntry VERSION_SPEC{'V', "version", "", "", "", false, Kind::flag, nullptr};

const OptionEntry* find_long(std::string_view name) {
  if (name == HELP_SPEC.long_name) return &HELP_SPEC;
  if (name == VERSION_SPEC.long_name) return &VERSION_SPEC;
  for (const auto& entry : option_table())
    if (entry.long_name == name) return &entry;
  return nullptr;
}

const OptionEntry* find_short(char name) {
  if (name == HELP_SPEC.short_name) return &HELP_SPEC;
  if (name == VERSION_SPEC.short_name) return &VERSION_SPEC;
  for (const auto& entry : option_table())
    if (entry.short_name != 0 && entry.short_name == name) return &entry;
  return nullptr;
}

// Accepts an unsigned decimal number with an optional leading '+' (leading
// zeros allowed) up to `max`.
std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
         });
}

// The shape of a decimal floating-point text; strtod alone would also take hex
// floats, "nan(...)", leading blanks and trailing garbage.
bool is_float_text(std::string_view t) {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  if (equals_ignore_case(t, "inf") || equals_ignore_case(t, "infinity") ||
      equals_ignore_case(t, "nan"))
    return true;
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  size_t mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

std::string in_quotes(std::string_view text) {
  return "'" + std::string(text) + "'";
}

/// Puts `arg`, an option with a long name ("--name" or "--name=value"), into
/// `out`, an attached value as an argument of its own. Returns the option
/// when it takes its value from the next argument, else null; or the
/// rejection message.
std::expected<const OptionEntry*, std::string> prepare_long(const std::string& arg,
                                                            std::vector<std::string>& out) {
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
  const OptionEntry* entry = find_long(name);
  if (entry == nullptr || (entry->kind == Kind::flag && eq == std::string::npos)) {
    out.push_back(arg);  // unknown options are the parser's to report
    return nullptr;
  }
  if (entry->kind == Kind::flag)
    return std::unexpected("--" + name + ": a flag takes no value, but " +
                           in_quotes(arg.substr(eq + 1)) + " was given");
  if (eq != std::string::npos) {
    // Given apart, the value (even an empty one) is never mistaken for an
    // option or a vector literal.
    out.push_back("--" + name);
    out.push_back(arg.substr(eq + 1));
    return nullptr;
  }
  out.push_back(arg);
  return entry;
}

/// Puts `arg`, short options ("-x", a cluster of flags "-du", or one ending
/// in an option with its value attached, "-c3", "-c=3"), into `out`, the
/// attached value as an argument of its own. Returns the option when it
/// takes its value from the next argument, else null.
const OptionEntry* prepare_short(const std::string& arg, std::vector<std::string>& out) {
  const OptionEntry* entry = nullptr;
  size_t k = 1;
  for (; k < arg.size(); ++k) {
    entry = find_short(arg[k]);
    if (entry == nullptr || entry->kind != Kind::flag) break;
  }
  if (entry == nullptr || entry->kind == Kind::flag) {
    out.push_back(arg);
    return nullptr;
  }
  if (k + 1 < arg.size()) {
    std::string_view value = std::string_view(arg).substr(k + 1);
    if (value.front() == '=') value.remove_prefix(1);
    out.push_back(arg.substr(0, k + 1));
    out.emplace_back(value);
    return nullptr;
  }
  out.push_back(arg);
  return entry;
}

/// Checks the argument shapes the parser itself would get wrong and rewrites
/// every attached value ("--opt=v", "-ov") into a separate argument. Returns
/// the arguments for the parser (without the program path) in order, or the
/// rejection message.
std::expected<std::vector<std::string>, std::string> prepare_arguments(
    const std::vector<std::string>& args) {
  // Invalid UTF-8 is refused before any value is looked at.
  for (size_t i = 1; i < args.size(); ++i)
    if (!is_valid_utf8(args[i]))
      return std::unexpected("Argument " + std::to_string(i) + " is not valid UTF-8");

  std::vector<std::string> out;
  auto option_like = [](const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!option_like(arg) || arg == "--") {
      // After "--" every argument is positional.
      const size_t end = arg == "--" ? args.size() : i + 1;
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(end));
      i = end - 1;
      continue;
    }
    auto entry = arg.starts_with("--") ? prepare_long(arg, out) : prepare_short(arg, out);
    if (!entry) return std::unexpected(entry.error());
    // The parser reports a missing value.
    if (*entry == nullptr || i + 1 >= args.size()) continue;
    // The option takes its value from the next argument. An argument that
    // looks like an option is not a value, except a negative number where
    // numbers are expected.
    const std::string& next = args[i + 1];
    if (option_like(next) && !((*entry)->kind == Kind::number && is_float_text(next)))
      return std::unexpected("--" + std::string((*entry)->long_name) + ": a value " +
                             std::string((*entry)->value_name) + " is required, but " +
                             in_quotes(next) + " is an option");
    out.push_back(next);
    ++i;
  }
  return out;
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string(PROGRAM_NAME) : name;
}

// Error lines quote the user's arguments; keep them from driving the
// terminal.
std::string safe_lines(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += terminal_safe(text.substr(start, end - start));
    out += '\n';
    start = end + 1;
  }
  return out;
}

/// The texts of the command line that a rejection message may quote: every
/// argument, the value after an option's '=', and the arguments as prepared
/// for the parser (values set apart), when they could be.
std::vector<std::string> quotable_texts(
    const std::vector<std::string>& args,
    const std::expected<std::vector<std::string>, std::string>& prepared) {
  std::vector<std::string> texts(args.begin() + (args.empty() ? 0 : 1), args.end());
  for (size_t i = 1; i < args.size(); ++i)
    if (size_t eq = args[i].find('='); args[i].starts_with("-") && eq != std::string::npos)
      texts.push_back(args[i].substr(eq + 1));
  if (prepared) texts.insert(texts.end(), prepared->begin(), prepared->end());
  // Longest first, so a text is masked whole before a part of it could be.
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return texts;
}

/// `message` with every text of `quoted` in it shown as shown_url shows it:
/// credentials in a URL given to the wrong option are not echoed either.
std::string masked(std::string message, const std::vector<std::string>& quoted) {
  for (const auto& text : quoted) {
    const std::string shown = shown_url(text);
    if (shown == text) continue;
    for (size_t at = message.find(text); at != std::string::npos;
         at = message.find(text, at + shown.size()))
      message.replace(at, text.size(), shown);
  }
  return message;
}

/// What a rejected command line prints: the message (quoted texts masked and
/// made terminal-safe) and the usage line.
CliExit rejection(const CLI::App& app, const std::string& message,
                  const std::vector<std::string>& quoted) {
  std::string usage = CLI::Formatter().make_usage(&app, app.get_name());
  return CliExit{
      2, "",
      safe_lines(masked(message, quoted)) + usage + "Run with --help for more information.\n"};
}

// A call APRS-IS takes as a login, and that cannot break the login line.
bool is_login_call(std::string_view call) {
  return !call.empty() && call.size() <= 9 && std::all_of(call.begin(), call.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '-';
  });
}

std::vector<std::string> split_at_commas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

namespace {

/// Adds the parser option of `entry` to `app`; the engine address is not
/// required when `local_input` (a serial line or a replay) is given.
CLI::Option* add_option(CLI::App& app, const OptionEntry& entry, bool local_input) {
  std::string names = "--" + std::string(entry.long_name);
  if (entry.short_name != 0) names = std::string("-") + entry.short_name + "," + names;
  CLI::Option* opt = nullptr;
  if (entry.kind == Kind::flag) {
    opt = app.add_flag(names, entry.help);
  } else {
    opt = app.add_option(names, CLI::callback_t{}, entry.help);
    opt->type_name(std::string(entry.value_name));
    if (entry.kind == Kind::list) {
      opt->expected(1, MAX_FILTER_VALUES)->allow_extra_args(false);
      opt->option_text(std::string(entry.value_name) + " ...");
    }
    if (!entry.default_text.empty()) opt->default_str(std::string(entry.default_text));
    if (entry.check != nullptr) {
      auto check = entry.check;
      opt->check(CLI::Validator(
          [check](std::string& text) {
            std::string message = check(text);
            return message.empty() ? message : "invalid value " + in_quotes(text) + ": " + message;
          },
          ""));
    }
  }
  opt->multi_option_policy(entry.kind == Kind::list ? CLI::MultiOptionPolicy::TakeAll
                                                    : CLI::MultiOptionPolicy::Throw);
  if (entry.required && !local_input) opt->required();
  return opt;
}

/// The number of single-byte insertions, deletions and replacements that
/// turn `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

/// For the first long option of `args` that is not known, the line naming
/// the known one nearest to it ("did you mean --channel?"), when one is at
/// most two edits and less than half the name away; empty otherwise.
std::string suggestion(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (!args[i].starts_with("--") || args[i].size() == 2) continue;
    const std::string_view name = std::string_view(args[i]).substr(2, args[i].find('=') - 2);
    if (find_long(name) != nullptr) continue;
    std::string_view nearest;
    size_t best = std::min<size_t>(3, (name.size() + 1) / 2);
    for (const auto& entry : option_table()) {
      if (const size_t d = edit_distance(name, entry.long_name); d < best) {
        best = d;
        nearest = entry.long_name;
      }
    }
    return nearest.empty() ? "" : "\ndid you mean --" + std::string(nearest) + "?";
  }
  return "";
}

/// Runs the parser on `prepared`: none when it took the command line, else
/// what to print and which status to end with.
std::optional<CliExit> run_parser(CLI::App& app, const std::vector<std::string>& args,
                                  const std::vector<std::string>& prepared,
                                  const std::vector<CLI::Option*>& options,
                                  const std::vector<std::string>& quoted) {
  std::vector<std::string> reversed(prepared.rbegin(), prepared.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CliExit{0, app.help(), ""};
  } catch (const CLI::CallForVersion& e) {
    return CliExit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::RequiredError&) {
    // The parser names only the first missing option; name them all.
    std::string missing;
    for (size_t i = 0; i < options.size(); ++i) {
      if (option_table()[i].required && options[i]->count() == 0) {
        if (!missing.empty()) missing += ", ";
        missing += options[i]->get_name();
      }
    }
    return rejection(app, "The following required options were not provided: " + missing, quoted);
  } catch (const CLI::ExtrasError& e) {
    return rejection(app, e.what() + suggestion(args), quoted);
  } catch (const CLI::ParseError& e) {
    return rejection(app, e.what(), quoted);
  }
  return std::nullopt;
}

/// The Cli of a parsed command line. Every value passed its check during
/// parsing, and a default passes the same check, so the fills cannot fail.
Cli filled_cli(const std::vector<CLI::Option*>& options) {
  Cli cli;
  for (size_t i = 0; i < options.size(); ++i) {
    const OptionEntry& entry = option_table()[i];
    OptionValue value{options[i]->count() > 0, options[i]->results()};
    if (!value.given && !entry.default_text.empty())
      value.texts = {std::string(entry.default_text)};
    entry.fill(cli, value);
  }
  return cli;
}

}  // namespace

std::expected<Cli, CliExit> parse_cli_args(const std::vector<std::string>& args) {
  CLI::App app{std::string(ABOUT), base_name(args.empty() ? std::string() : args[0])};
  app.set_version_flag("-V,--version", std::string(VERSION_TEXT));
  // Only --ip and --port are ever marked required, and only without --serial
  // or --replay.
  app.get_formatter()->label("REQUIRED", "REQUIRED unless --serial or --replay");

  auto prepared = prepare_arguments(args);
  const std::vector<std::string> quoted = quotable_texts(args, prepared);
  // A serial TNC or a replayed file takes the place of the engine address.
  auto given = [&](std::string_view name) {
    return prepared && std::find(prepared->begin(), prepared->end(), name) != prepared->end();
  };
  const bool local_input = given("--serial") || given("--replay");

  std::vector<CLI::Option*> options;
  for (const auto& entry : option_table()) options.push_back(add_option(app, entry, local_input));
  auto option_named = [&](std::string_view long_name) {
    return app.get_option("--" + std::string(long_name));
  };
  CLI::Option* serial = option_named("serial");
  serial->excludes(option_named("ip"))
      ->excludes(option_named("port"))
      ->excludes(option_named("kiss"));
  option_named("baud")->needs(serial);
  // A replay is the run's input: no engine, TNC or line is read beside it.
  CLI::Option* replay = option_named("replay");
  replay->excludes(option_named("ip"))
      ->excludes(option_named("port"))
      ->excludes(option_named("kiss"))
      ->excludes(serial);
  option_named("replay-speed")->needs(replay);

  if (!prepared) return std::unexpected(rejection(app, prepared.error(), quoted));
  if (auto ended = run_parser(app, args, *prepared, options, quoted))
    return std::unexpected(*ended);
  Cli cli = filled_cli(options);
  for (const uint8_t channel : cli.channels) {
    if ((cli.kiss || cli.serial) && channel > MAX_KISS_PORT)
      return std::unexpected(rejection(app,
                                       "Invalid channel: " + std::to_string(channel) +
                                           ". A KISS port must be between 0 and " +
                                           std::to_string(MAX_KISS_PORT) + ".",
                                       quoted));
  }
  if (cli.freqs.size() != 1 && cli.freqs.size() != cli.channels.size())
    return std::unexpected(rejection(app,
                                     "Invalid frequency list: " + std::to_string(cli.freqs.size()) +
                                         " frequencies for " + std::to_string(cli.channels.size()) +
                                         " channels. Give one frequency, or one per channel.",
                                     quoted));
  if (cli.replay && cli.igate)
    return std::unexpected(rejection(app,
                                     "--replay cannot be used with --igate: recorded traffic must "
                                     "never reach APRS-IS as if it were heard now",
                                     quoted));
  if (cli.igate && !is_login_call(cli.my_call.value_or("")))
    return std::unexpected(
        rejection(app,
                  "--igate needs --my-call, the APRS-IS login: a call sign of letters, digits and "
                  "'-', at most 9 characters",
                  quoted));
  if (cli.igate && cli.igate_beacon_given && cli.igate_beacon_minutes > 0 && !has_position(cli))
    return std::unexpected(rejection(
        app, "--igate-beacon needs --my-lat and --my-lon, the position it sends", quoted));
  return cli;
}

std::expected<Cli, int> parse_cli(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_cli_args(args);
  if (parsed) return std::move(*parsed);
  Console console;
  if (!parsed.error().out.empty()) out_text(console, parsed.error().out);
  if (!parsed.error().err.empty()) {
    std::string_view err = parsed.error().err;
    err.remove_suffix(1);  // err_line adds the final line feed
    err_line(console, err);
  }
  console_flush(console);
  return std::unexpected(parsed.error().status);
}

std::expected<uint16_t, std::string> parse_port(std::string_view text) {
  auto value = parse_decimal(text, 65535);
  if (!value || *value == 0)
    return std::unexpected("Invalid port number: " + std::string(text) +
                           ". Port must be between 1 and 65535.");
  return static_cast<uint16_t>(*value);
}

std::expected<uint8_t, std::string> parse_channel(std::string_view text) {
  auto value = parse_decimal(text, 255);
  if (!value)
    return std::unexpected("Invalid channel: " + std::string(text) +
                           ". Channel must be between 0 and 255.");
  return static_cast<uint8_t>(*value);
}

std::expected<std::vector<uint8_t>, std::string> parse_channels(std::string_view text) {
  std::vector<uint8_t> channels;
  for (const std::string& part : split_at_commas(std::string(text))) {
    auto channel = parse_channel(part);
    if (!channel) return std::unexpected(channel.error());
    if (std::ranges::find(channels, *channel) != channels.end())
      return std::unexpected("Invalid channel: " + part + " is given twice.");
    channels.push_back(*channel);
  }
  return channels;
}

std::expected<std::vector<uint32_t>, std::string> parse_freqs(std::string_view text) {
  std::vector<uint32_t> freqs;
  for (const std::string& part : split_at_commas(std::string(text))) {
    auto freq = parse_freq(part);
    if (!freq) return std::unexpected(freq.error());
    freqs.push_back(*freq);
  }
  return freqs;
}

bool watches_channel(const Cli& cli, int32_t port) {
  for (const uint8_t channel : cli.channels)
    if (static_cast<int32_t>(channel) == port) return true;
  return false;
}

bool has_position(const Cli& cli) {
  return cli.my_lat && cli.my_lon && std::isfinite(*cli.my_lat) && std::isfinite(*cli.my_lon);
}

bool several_channels(const Cli& cli) {
  return cli.channels.size() > 1;
}

uint32_t channel_freq(const Cli& cli, int32_t port) {
  if (cli.freqs.size() == 1) return cli.freqs.front();
  for (std::size_t i = 0; i < cli.channels.size(); ++i)
    if (static_cast<int32_t>(cli.channels[i]) == port) return cli.freqs.at(i);
  return cli.freqs.front();
}

std::expected<uint32_t, std::string> parse_freq(std::string_view text) {
  auto value = parse_decimal(text, std::numeric_limits<uint32_t>::max());
  if (!value) return std::unexpected(std::string("not a decimal number from 0 to 4294967295"));
  return static_cast<uint32_t>(*value);
}

std::expected<std::string, std::string> parse_ip(std::string_view text) {
  const std::string input(text);
  char buf[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, input.c_str(), &v4) == 1) {
    inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return std::string(buf);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, input.c_str(), &v6) == 1) {
    const uint8_t* b = v6.s6_addr;
    bool compatible = std::all_of(b, b + 12, [](uint8_t x) { return x == 0; }) && (b[12] | b[13]);
    if (compatible) {
      // The C library writes these deprecated IPv4-compatible addresses in
      // dotted form ("::1.2.3.4"); the standard form is hexadecimal.
      char hex[24];
      std::snprintf(hex, sizeof hex, "::%x:%x", (b[12] << 8) | b[13], (b[14] << 8) | b[15]);
      return std::string(hex);
    }
    inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    return std::string(buf);
  }
  return std::unexpected(std::string("not an IPv4 or IPv6 address"));
}

std::expected<HostPort, std::string> parse_host_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected(std::string("not HOST:PORT (e.g. rotate.aprs2.net:14580)"));
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &v6) != 1)
      return std::unexpected(std::string("not an IPv6 address in brackets"));
  } else if (host.empty() || host.find_first_of(":[] \t/") != std::string_view::npos) {
    return std::unexpected(std::string("not HOST:PORT (e.g. rotate.aprs2.net:14580)"));
  }
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::unexpected(port.error());
  return HostPort{.host = std::string(host), .port = *port};
}

std::expected<uint32_t, std::string> parse_baud(std::string_view text) {
  auto value = parse_decimal(text, std::numeric_limits<uint32_t>::max());
  if (!value || !termios_speed(static_cast<uint32_t>(*value)))
    return std::unexpected("Invalid baud rate: " + std::string(text) +
                           ". Use a standard rate such as 1200, 9600, 19200 or 115200.");
  return static_cast<uint32_t>(*value);
}

std::expected<ListenAddress, std::string> parse_listen_address(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    auto port = parse_port(text);
    if (!port) return std::unexpected(port.error());
    return ListenAddress{.ip = "127.0.0.1", .port = *port};
  }
  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  auto ip = parse_ip(host);
  if (!ip) return std::unexpected("not an address literal and port (IP:PORT or [IPv6]:PORT)");
  if (bracketed != (ip->find(':') != std::string::npos))
    return std::unexpected(std::string("an IPv6 address is written in brackets: [IPv6]:PORT"));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::unexpected(port.error());
  return ListenAddress{.ip = std::move(*ip), .port = *port};
}

namespace {

// A decimal number from 0 to `max`, fractions allowed; `message` otherwise.
std::expected<double, std::string> parse_bounded(std::string_view text, double max,
                                                 const std::string& message) {
  if (!is_float_text(text) || text.front() == '-') return std::unexpected(message);
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  if (!(value >= 0 && value <= max)) return std::unexpected(message);
  return value;
}

}  // namespace

std::expected<double, std::string> parse_minutes(std::string_view text) {
  return parse_bounded(text, 1e6, "not a number of minutes from 0 to 1000000");
}

std::expected<double, std::string> parse_replay_speed(std::string_view text) {
  return parse_bounded(text, 1e6, "not a number from 0 to 1000000");
}

std::expected<double, std::string> parse_coordinate(std::string_view text) {
  if (!is_float_text(text)) return std::unexpected(std::string("not a decimal number"));
  // The shape is checked, so strtod reads all of it (overflow gives inf).
  return std::strtod(std::string(text).c_str(), nullptr);
}

std::string channels_text(const std::vector<uint8_t>& channels, std::string_view word) {
  std::string text(word);
  if (channels.size() != 1) text += 's';
  for (std::size_t i = 0; i < channels.size(); ++i) {
    text += i == 0 ? ' ' : ',';
    text += std::to_string(channels[i]);
  }
  return text;
}
