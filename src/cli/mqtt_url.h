#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

/// Where the MQTT events go: the broker of an mqtt:// or mqtts:// URL.
struct MqttUrl {
  /// mqtts://: TLS, the broker's certificate verified against the system's
  /// trusted certificates and its host name.
  bool tls = false;
  /// The user name to log in with; empty for none.
  std::string user;
  /// A host name or an address literal (IPv6 without its brackets).
  std::string host;
  /// 1883 for mqtt:// and 8883 for mqtts:// unless the URL names one.
  uint16_t port = 1883;
};

/// The default broker port of mqtt:// and of mqtts://.
inline constexpr uint16_t MQTT_PORT = 1883;
inline constexpr uint16_t MQTTS_PORT = 8883;

/// Value check for --mqtt: `mqtt://[user@]host[:port]` or `mqtts://...`, an
/// optional final '/', an IPv6 host in brackets. A password in the URL is
/// refused (it belongs in a file), as are a path, a query and an empty host.
std::expected<MqttUrl, std::string> parse_mqtt_url(std::string_view text);

/// The URL of `url` as it is printed: scheme, user, host and port (never a
/// password, which a URL cannot hold).
std::string mqtt_url_text(const MqttUrl& url);

/// Value check for --mqtt-prefix: a topic without wildcards ('+', '#'), not
/// empty, not starting with '$' (the broker's own topics), without a final
/// '/' and at most 1,000 bytes.
std::expected<std::string, std::string> parse_mqtt_prefix(std::string_view text);
