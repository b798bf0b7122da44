#pragma once

#include <termios.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/fd.h"

/// Opens the serial device `device` for reading only, exclusively (an
/// advisory lock, flock, that a second instance finds taken whoever runs it,
/// and TIOCEXCL, which refuses other openers but root), not as the
/// controlling terminal, raw at `baud`: 8 data bits, no parity, one stop bit,
/// no hardware or software flow control, no echo, no line editing; reads
/// block until at least one byte has arrived. Returns the descriptor, or the
/// system error text (a rate that is not standard gives the text of EINVAL; a
/// device that is locked or opened exclusively elsewhere, the text of EBUSY
/// followed by ": another program holds it").
std::expected<Fd, std::string> open_serial(const std::string& device, uint32_t baud);
