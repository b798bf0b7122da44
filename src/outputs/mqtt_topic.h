#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

/// `text` as one MQTT topic level: the bytes '/', '+', '#', '%' and every
/// byte outside 0x21..0x7E (so all of invalid UTF-8 too) are written as
/// %XX with upper-case hex digits; nothing else changes. The result never
/// makes a new level or a wildcard.
std::string topic_level(std::string_view text);

/// The bytes of a call-sign field before its first NUL, as received: not
/// decoded, so that topic_level writes each invalid UTF-8 byte as itself and
/// two different fields never share a topic.
std::string_view call_field_bytes(std::span<const uint8_t, 10> field);

/// The topic prefix of a monitor without --mqtt-prefix: "framescout/" and
/// `host_name` as one level.
std::string default_mqtt_prefix(std::string_view host_name);
