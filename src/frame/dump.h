#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wire/agwpe_frame.h"

/// Bytes per line of a hexadecimal view.
inline constexpr std::size_t HEX_BYTES_PER_LINE = 26;

/// Lower-case hex pairs joined by single spaces, a new line after every
/// HEX_BYTES_PER_LINE bytes, no line feed after the last line.
std::string hex_lines(std::span<const uint8_t> bytes);

/// Appends hex_lines of `bytes` to `text`.
void append_hex_lines(std::span<const uint8_t> bytes, std::string& text);

/// Appends the debug dump of one frame, stamped with `time_of_day`, to `out`.
/// `raw` is the frame's bytes exactly as received (header, then data).
void append_frame_dump(std::span<const uint8_t> raw, const AgwpeFrame& frame,
                       std::string_view time_of_day, std::string& out);
