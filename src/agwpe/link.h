#pragma once

#include <expected>
#include <string>

#include "cli/cli.h"
#include "report/positions.h"

/// Wait before every new connection attempt.
inline constexpr int RECONNECT_DELAY_MS = 5000;
/// Most bytes taken from the stream by one read.
inline constexpr std::size_t READ_CHUNK = 1024;

/// The main loop: connects to the engine at `engine_address` (ip:port text),
/// switches monitoring on, cuts the stream into frames and hands each to
/// handle_frame; reconnects every RECONNECT_DELAY_MS for ever. Returns only
/// with a fatal error (keep-alive or the monitor request failing).
std::expected<void, std::string> run_link(const Cli& cli, const std::string& engine_address,
                                          LastPositions& last_positions);
