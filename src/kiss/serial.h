#pragma once

#include <termios.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

/// Opens the serial device `device` for reading only, exclusively (TIOCEXCL:
/// a second opener is refused), not as the controlling terminal, raw at
/// `baud`: 8 data bits, no parity, one stop bit, no hardware or software flow
/// control, no echo, no line editing; reads block until at least one byte has
/// arrived. Returns the descriptor, or the system error text (a rate that is
/// not standard gives the text of EINVAL).
std::expected<int, std::string> open_serial(const std::string& device, uint32_t baud);
