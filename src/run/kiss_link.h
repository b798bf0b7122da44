#pragma once

#include <expected>
#include <string>

#include "kiss/kiss_stream.h"
#include "run/handle_frame.h"
#include "run/run.h"

/// Everything one KISS connection (or one opening of a serial line) owns: the
/// stream's de-framer and decoded record, and the frame path's state. Nothing
/// of it outlives the connection.
struct KissConnection {
  KissStream stream;
  FramePath path;
};

/// The main loop for a KISS TNC, over TCP at `engine_address` (ip:port text)
/// with --kiss or on the --serial line: connects or opens, reads the stream,
/// hands each data frame of the --channel KISS port, decoded into the record
/// an AGWPE engine sends, to handle_frame; reconnects or reopens every
/// RECONNECT_DELAY_MS for ever. Never writes a byte to the TNC. Returns only
/// with a fatal error (keep-alive failing on a TCP connection).
std::expected<void, std::string> run_kiss_link(RunState& run, const std::string& engine_address);
