#pragma once

#include <string>
#include <string_view>

/// `text` as one MQTT topic level: the bytes '/', '+', '#', '%' and every
/// byte outside 0x21..0x7E (so all of invalid UTF-8 too) are written as
/// %XX with upper-case hex digits; nothing else changes. The result never
/// makes a new level or a wildcard.
std::string topic_level(std::string_view text);

/// The topic prefix of a monitor without --mqtt-prefix: "framescout/" and
/// `host_name` as one level.
std::string default_mqtt_prefix(std::string_view host_name);
