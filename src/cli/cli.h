#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/mqtt_url.h"

/// A server's host name or address literal and its TCP port.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};

/// The parsed command line: one field per option, filled once at start-up and
/// read-only afterwards.
struct Cli {
  /// Engine address in standard text form (dotted decimal, or compressed IPv6
  /// without brackets); empty, like port, with a serial TNC.
  std::string ip;
  uint16_t port = 0;
  /// The engine at ip:port speaks KISS over TCP instead of AGWPE.
  bool kiss = false;
  /// A KISS TNC on this serial device instead of an engine at ip:port.
  std::optional<std::string> serial;
  /// Speed of the serial line, a standard termios rate.
  uint32_t baud = 9600;
  /// The AGWPE channels watched, or KISS ports (0..MAX_KISS_PORT) in the
  /// KISS modes: at least one, none twice, in the order given.
  std::vector<uint8_t> channels = {0};
  bool debug = false;
  bool ui_only = false;
  /// Also decode the compressed, Mic-E, object, item and NMEA positions.
  bool all_positions = false;
  /// Keep valid UTF-8 in the text of the frames instead of only ASCII.
  bool utf8 = false;
  /// Keep the heard list in this JSON file.
  std::optional<std::string> heard;
  /// Append every frame to this pcap file (link type AX.25 KISS).
  std::optional<std::string> pcap;
  /// Append one line per frame to this text file (see frame/log_line.h).
  std::optional<std::string> log;
  /// UDP destination address in standard text form.
  std::string uip = "127.0.0.1";
  uint16_t uport = 55555;
  std::optional<std::string> my_call;
  bool heardmap = false;
  std::optional<std::string> heardmap_alt;
  /// The spot URL is the first line of this file.
  std::optional<std::string> heardmap_alt_file;
  /// The frequency reported with events and spots: one for every channel, or
  /// one per channel in the order of `channels`.
  std::vector<uint32_t> freqs = {14105000};
  std::optional<double> my_lat;
  std::optional<double> my_lon;
  std::vector<std::string> filter;
  /// The APRS-IS server of the receive-only iGate, when it is on.
  std::optional<HostPort> igate;
  /// The file holding the APRS-IS passcode (the passcode itself is never
  /// on the command line).
  std::optional<std::string> igate_passcode_file;
  /// Minutes between the iGate's position beacons to APRS-IS; 0 for none.
  int igate_beacon_minutes = 30;
  /// --igate-beacon was given (a default one without a position is left off).
  bool igate_beacon_given = false;
  /// The beacon's comment: printable ASCII but '|' and '~', at most
  /// IGATE_COMMENT_LIMIT bytes.
  std::string igate_comment;
  /// The broker the events also go to.
  std::optional<MqttUrl> mqtt;
  /// The file holding the broker password (its first line).
  std::optional<std::string> mqtt_password_file;
  /// The topic prefix; empty for the default framescout/{host name}.
  std::string mqtt_prefix;
  /// Serve the page, the metrics, the heard list and the live events over
  /// HTTP (--http, or --metrics) on this address literal (standard text form)
  /// and metrics_port; none when unset.
  std::optional<std::string> metrics_ip;
  uint16_t metrics_port = 0;
  /// Minutes of nothing heard on a watched channel while connected before a
  /// warning; 0 for never.
  double quiet_minutes = 30;
  /// Replay the frames of this capture (pcap or pcapng) or --log text file
  /// instead of reading a TNC or engine.
  std::optional<std::string> replay;
  /// The replay's pace as a multiple of the recorded one; 0 for as fast as
  /// the outputs take it.
  double replay_speed = 0;
};

/// Longest --igate-comment, as an APRS position comment may be.
inline constexpr std::size_t IGATE_COMMENT_LIMIT = 43;

/// Highest KISS port number (the high nibble of a KISS command byte).
inline constexpr uint8_t MAX_KISS_PORT = 15;

/// The program's name and version as the version option prints them.
inline constexpr std::string_view VERSION_TEXT = "framescout " FRAMESCOUT_VERSION;

/// A command line that ends the process instead of running it: help or
/// version (status 0, text on standard output) or a rejection (status 2, the
/// message and a usage line on standard error).
struct CliExit {
  int status = 0;
  /// Whole lines for standard output (help or version), or empty.
  std::string out;
  /// Whole lines for standard error (message and usage), or empty.
  std::string err;
};

/// Parses `args` (args[0] is the path the program was started under) without
/// printing or exiting: returns the complete Cli, or what to print and which
/// status to end with.
std::expected<Cli, CliExit> parse_cli_args(const std::vector<std::string>& args);

/// Parses the process arguments (argv[0] is the program path). Returns the
/// complete Cli, or, after printing what parse_cli_args gave to print, the
/// status the program ends with: 0 after help or version, 2 for a rejected
/// command line.
std::expected<Cli, int> parse_cli(int argc, char** argv);

/// Value check for --port and --uport: an unsigned decimal number 1..65535 with
/// an optional leading '+'; otherwise "Invalid port number: {text}. Port must
/// be between 1 and 65535.".
std::expected<uint16_t, std::string> parse_port(std::string_view text);

/// Value check for --channel: an unsigned decimal number 0..255 with an
/// optional leading '+'; otherwise "Invalid channel: {text}. Channel must be
/// between 0 and 255.".
std::expected<uint8_t, std::string> parse_channel(std::string_view text);

/// `channels` as a sentence names them: "channel 0", "channels 0,1".
std::string channels_text(const std::vector<uint8_t>& channels, std::string_view word = "channel");

/// Value check for --channel: comma-separated values, each as parse_channel
/// checks it, none twice; otherwise the first value's message, or "Invalid
/// channel: {value} is given twice.".
std::expected<std::vector<uint8_t>, std::string> parse_channels(std::string_view text);

/// Value check for --freq: comma-separated values, each as parse_freq checks
/// it. (Whether their number fits the channels is checked with the whole
/// command line.)
std::expected<std::vector<uint32_t>, std::string> parse_freqs(std::string_view text);

/// Frames on `port` (a record's port field) are watched.
bool watches_channel(const Cli& cli, int32_t port);

/// Both --my-lat and --my-lon are given and finite: the station has a
/// position of its own.
bool has_position(const Cli& cli);

/// More than one channel is watched: the listing and the events name the
/// channel of each frame.
bool several_channels(const Cli& cli);

/// The frequency reported for frames heard on the watched channel `port`
/// (the first frequency for a port not watched).
uint32_t channel_freq(const Cli& cli, int32_t port);

/// Value check for --ip and --uip: an IPv4 or IPv6 address literal (no host
/// name, no brackets, no port, no zone). Returns the address in standard text
/// form (dotted decimal, or compressed lower-case IPv6).
std::expected<std::string, std::string> parse_ip(std::string_view text);

/// Value check for --igate: "HOST:PORT", the host a name or an IPv4
/// address, or an IPv6 address in brackets ("[::1]:14580"), the port as
/// parse_port takes it.
std::expected<HostPort, std::string> parse_host_port(std::string_view text);

/// Value check for --freq: a decimal number 0..4294967295 with an optional
/// leading '+'.
std::expected<uint32_t, std::string> parse_freq(std::string_view text);

/// Value check for --baud: one of the standard termios line speeds (50 to
/// 4000000) as an unsigned decimal number; otherwise "Invalid baud rate: {text}. ...".
std::expected<uint32_t, std::string> parse_baud(std::string_view text);

/// An address to listen on, as --metrics takes it.
struct ListenAddress {
  std::string ip;  ///< standard text form
  uint16_t port = 0;
};

/// Value check for --metrics: "IP:PORT" with an IPv4 literal, "[IP]:PORT"
/// with an IPv6 one, or PORT alone for the loopback address 127.0.0.1; the
/// port as parse_port takes it.
std::expected<ListenAddress, std::string> parse_listen_address(std::string_view text);

/// Value check for --quiet-warning: a decimal number of minutes, 0 to
/// 1000000, fractions allowed.
std::expected<double, std::string> parse_minutes(std::string_view text);

/// Value check for --replay-speed: a decimal number 0 to 1000000, fractions
/// allowed.
std::expected<double, std::string> parse_replay_speed(std::string_view text);

/// Value check for --my-lat and --my-lon: an optional sign, then digits with an
/// optional decimal point (digits on at least one side) and an optional
/// exponent, or one of inf, infinity, nan in any letter case. Returns the
/// nearest double; no range check (the options' own checks take finite
/// latitudes in -90..90 and longitudes in -180..180, and any non-finite value).
std::expected<double, std::string> parse_coordinate(std::string_view text);
