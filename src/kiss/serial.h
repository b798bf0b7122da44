#pragma once

#include <termios.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

/// The termios speed constant for `baud` bits per second, or nothing when
/// `baud` is not one of the standard rates (50 to 4000000).
std::optional<speed_t> termios_speed(uint32_t baud);

/// Opens the serial device `device` for reading only, exclusively (TIOCEXCL:
/// a second opener is refused), not as the controlling terminal, raw at
/// `baud`: 8 data bits, no parity, one stop bit, no hardware or software flow
/// control, no echo, no line editing; reads block until at least one byte has
/// arrived. Returns the descriptor, or the system error text (a rate that is
/// not standard gives the text of EINVAL).
std::expected<int, std::string> open_serial(const std::string& device, uint32_t baud);
