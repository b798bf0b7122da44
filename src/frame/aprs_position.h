#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/console.h"
#include "frame/position.h"

/// The APRS information field of a monitor frame's data: the raw bytes after
/// the first CR (which ends the engine's monitor header), without the CR, LF
/// and NUL bytes the engine appends at the end. Empty when the data holds no
/// CR. A view into `data`.
std::string_view information_field(std::span<const uint8_t> data);

/// Whether an information field can give its sender's own position: it
/// begins with an APRS data type other than an object (';'), an item (')') or
/// third-party traffic ('}'), whose positions are other stations', or, with
/// no data type at its start, holds a '!' within its first 40 bytes (where
/// APRS lets a position report begin). Whether it does give one is the
/// position step's to find.
bool may_give_senders_position(std::string_view info);

/// The position an APRS information field carries, decoded by its data type
/// (its first byte): an uncompressed or compressed position after '!' or '=',
/// or after '/' or '@' and a timestamp; an object (';') or item (')') with an
/// uncompressed or compressed position; Mic-E ('`' or '\'') from
/// `destination` (a call sign text; its SSID suffix is ignored) and the
/// information bytes; raw NMEA RMC (status A) or GGA (fix quality above 0)
/// from any talker, whose checksum, when it has one, must hold. Ambiguity
/// blanks take one digit from `draw_digit` per field that holds one (latitude
/// first). None for any other data type (a message, a status, telemetry,
/// third-party traffic, free text; also when a position follows later in the
/// field), for a malformed or truncated field and for a value outside +-90 /
/// +-180 degrees; never prints.
std::optional<Position> decode_aprs_position(std::string_view destination, std::string_view info,
                                             const DigitSource& draw_digit);

/// The position step with every format: decode_aprs_position on
/// `destination` and the raw `info`, refused as relayed traffic when the
/// frame's printable `text` holds "TCPIP" (see refuse_relayed).
std::optional<Position> position_of_any_format(std::string_view text, std::string_view destination,
                                               std::string_view info, const DigitSource& draw_digit,
                                               Console& console);
