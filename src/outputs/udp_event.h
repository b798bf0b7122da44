#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "cli/cli.h"
#include "common/console.h"
#include "frame/json_events.h"
#include "frame/monitor_frame.h"
#include "frame/positions.h"

/// A uport of this value switches all UDP output off.
inline constexpr uint16_t UDP_DISABLED_PORT = 55555;

/// Opens a UDP socket of uip's family bound to its wildcard address and port 0
/// (0.0.0.0:0 or [::]:0), prints "UDP client started at {uip}:{uport}", sends
/// the status datagram and closes the socket. An error (socket, bind or send)
/// is returned as its text.
std::expected<void, std::string> send_status_event(const Cli& cli, Console& console);

/// Sends a frame's data event `json` from a fresh socket; send failures are
/// ignored. Returns false, after printing why on standard error, when the
/// socket cannot be opened (the run then ends with status 101).
bool send_data_event(const Cli& cli, std::string_view json, Console& console);
