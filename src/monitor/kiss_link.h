#pragma once

#include <expected>
#include <string>

#include "cli/cli.h"
#include "report/positions.h"

/// The main loop for a KISS TNC: over TCP at `engine_address` (ip:port text)
/// with --kiss, or on the --serial line; reads the stream, de-frames it,
/// decodes each data frame of the --channel KISS port into the monitor record
/// an AGWPE engine sends and hands it to handle_frame (after the dump in debug
/// mode); reconnects or reopens every RECONNECT_DELAY_MS for ever. Never
/// writes a byte to the TNC. Returns only with a fatal error (keep-alive
/// failing on a TCP connection).
std::expected<void, std::string> run_kiss_link(const Cli& cli, const std::string& engine_address,
                                               LastPositions& last_positions);
