/*
 * Turns MQTT command-line values into checked results, and a parsed URL back into text.
 * parse_mqtt_url shortens one view step by step: the scheme comes off the front, a final '/' off
 * the end, then the user name, and the remainder is split into host and port. Each step relies on
 * the earlier ones having removed their part. The first failure ends the parse and is returned as
 * a finished message. Host and port stay views into the caller's text until the result is filled.
 */
#include "cli/mqtt_url.h"

#include "cli/cli.h"
#include "common/host_port.h"

namespace {

// The refusal text in parse_mqtt_prefix spells this number out, so change both together.
constexpr std::size_t MAX_PREFIX_BYTES = 1000;

std::unexpected<std::string> refused(std::string_view why) {
  return std::unexpected("Invalid MQTT URL: " + std::string(why) +
                         ". Use mqtt://[user@]host[:port] or mqtts://[user@]host[:port].");
}

bool is_host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Takes the scheme off `rest` and sets TLS and the default port by it;
// false when it is neither mqtt:// nor mqtts://.
bool take_scheme(std::string_view& rest, MqttUrl& url) {
  if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
    url.port = MQTT_PORT;
    return true;
  }
  if (rest.starts_with("mqtts://")) {
    rest.remove_prefix(8);
    url.tls = true;
    url.port = MQTTS_PORT;
    return true;
  }
  return false;
}

// Takes the user name and its '@' off `rest`; empty when there is none.
std::expected<std::string, std::string> take_user(std::string_view& rest) {
  // The last '@' splits, so "a@b@host" gives the user "a@b", which the loop below refuses.
  const std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return std::string();
  const std::string_view user = rest.substr(0, at);
  if (user.find(':') != std::string_view::npos)
    return refused("a password does not go in the URL (use --mqtt-password-file)");
  if (user.empty()) return refused("the user name before '@' is empty");
  // Without the cast, bytes from 0x80 on would be negative where char is signed and be refused as
  // control characters.
  for (char c : user)
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F || c == '@')
      return refused("the user name holds a space, a control character or '@'");
  rest.remove_prefix(at + 1);
  return std::string(user);
}

struct HostPort {
  std::string_view host;
  std::string_view port;  ///< empty when the URL names none
};

// "[v6]" or "[v6]:port".
std::expected<HostPort, std::string> bracketed_host(std::string_view rest) {
  // Expects `rest` to start with '['. For "[::1]:1884" `close` is 4, the host "::1" and `after`
  // ":1884".
  const std::size_t close = rest.find(']');
  if (close == std::string_view::npos) return refused("the IPv6 address has no ']'");
  HostPort parts{.host = rest.substr(1, close - 1)};
  const std::string_view after = rest.substr(close + 1);
  if (!after.empty()) {
    if (after.front() != ':') return refused("only a port may follow the IPv6 address");
    parts.port = after.substr(1);
    if (parts.port.empty()) return refused("the port after ':' is empty");
  }
  if (parts.host.find(':') == std::string_view::npos || !parse_ip(parts.host))
    return refused("the address in brackets is not IPv6");
  return parts;
}

// "host" or "host:port", the host a name or an IPv4 address.
std::expected<HostPort, std::string> plain_host(std::string_view rest) {
  HostPort parts{.host = rest};
  // An IPv6 address without brackets, "::1", splits into host ":" and port "1", and the host check
  // then refuses it.
  if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    parts.host = rest.substr(0, colon);
    parts.port = rest.substr(colon + 1);
    // An empty port means "none given" to the caller, so "host:" would otherwise silently get the
    // default port.
    if (parts.port.empty()) return refused("the port after ':' is empty");
  }
  for (char c : parts.host)
    if (!is_host_byte(c)) return refused("the host is not a host name or address");
  return parts;
}

}  // namespace

std::expected<MqttUrl, std::string> parse_mqtt_url(std::string_view text) {
  MqttUrl url;
  std::string_view rest = text;
  if (!take_scheme(rest, url)) return refused("the scheme must be mqtt:// or mqtts://");
  // Only one '/' is dropped; "host//" still holds one and is refused next.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos)
    return refused("no path, query or fragment is allowed");
  auto user = take_user(rest);
  if (!user) return std::unexpected(user.error());
  url.user = std::move(*user);
  auto parts = rest.starts_with('[') ? bracketed_host(rest) : plain_host(rest);
  if (!parts) return std::unexpected(parts.error());
  if (parts->host.empty()) return refused("the host is empty");
  // Without a port, the default set by take_scheme stays.
  if (!parts->port.empty()) {
    auto number = parse_port(parts->port);
    if (!number) return refused("the port is not a number from 1 to 65535");
    url.port = *number;
  }
  url.host = std::string(parts->host);
  return url;
}

std::string mqtt_url_text(const MqttUrl& url) {
  std::string text = url.tls ? "mqtts://" : "mqtt://";
  if (!url.user.empty()) text += url.user + "@";
  return text + host_port_text(url.host, url.port);
}

std::expected<std::string, std::string> parse_mqtt_prefix(std::string_view text) {
  auto refuse = [](std::string_view why) {
    return std::unexpected("Invalid MQTT prefix: " + std::string(why) + ".");
  };
  // Must come first: front() and back() below need a non-empty text.
  if (text.empty()) return refuse("it is empty");
  if (text.size() > MAX_PREFIX_BYTES) return refuse("it is longer than 1000 bytes");
  if (text.find_first_of("+#") != std::string_view::npos)
    return refuse("'+' and '#' are wildcards, not topic text");
  if (text.front() == '$') return refuse("topics starting with '$' are the broker's own");
  if (text.back() == '/') return refuse("it ends with '/'");
  if (text.find('\0') != std::string_view::npos) return refuse("it holds a NUL byte");
  return std::string(text);
}
