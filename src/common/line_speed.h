#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

/// The termios speed constant for `baud` bits per second, or nothing when
/// `baud` is not one of the standard rates (50 to 4000000).
std::optional<speed_t> termios_speed(uint32_t baud);
