#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pieces of compact JSON, appended to a text in place. Each writes exactly the
// bytes that nlohmann::json's dump writes for the same value (compact, UTF-8
// kept as it is, invalid UTF-8 replaced), without building a json value.

/// Appends `text` as a JSON string: quoted, with '"' and '\\' escaped, the
/// controls below 0x20 escaped (\b \t \n \f \r, the others as \u00xx) and
/// everything else as it is, except that each ill-formed UTF-8 sequence (the
/// longest start of one that could still have been well formed, or a single
/// byte that cannot start one) becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

/// Appends `value` as a JSON integer.
void append_json_integer(std::string& out, int64_t value);

/// The JSON text of an optional coordinate: the number as nlohmann::json
/// writes a double (45 as 45.0, the shortest digits that read back the same),
/// or null when absent or not finite.
std::string json_coordinate(const std::optional<double>& value);
