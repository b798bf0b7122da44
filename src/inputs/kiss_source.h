#pragma once

#include <string>

#include "frame/frame_path.h"
#include "inputs/source.h"
#include "station/run_context.h"
#include "wire/kiss_stream.h"

/// Everything one KISS connection (or one opening of a serial line) owns: the
/// stream's de-framer and decoded record, and the frame path's state. Nothing
/// of it outlives the connection.
struct KissConnection {
  KissStream stream;
  FrameScratch scratch;
  bool framed = false;             ///< a frame of the port came
  std::size_t bytes_unframed = 0;  ///< bytes read before it, counted up to BAUD_CHECK_BYTES
};

/// A serial line that sends this many bytes without one frame of the port
/// gets a warning to check --baud.
inline constexpr std::size_t BAUD_CHECK_BYTES = 4096;

/// A KISS TNC over TCP at --ip:--port (`engine_address` is the two as text),
/// with keep-alive. Each data frame of the --channel KISS port, decoded into
/// the record an AGWPE engine sends, goes to handle_frame. Never writes a
/// byte to the TNC.
Source kiss_tcp_source(const RunContext& run, const FramePath& path,
                       const std::string& engine_address);

/// A KISS TNC on the --serial line at --baud, as kiss_tcp_source. An opening
/// whose first BAUD_CHECK_BYTES bytes hold no frame of the port gets one
/// warning naming the rate in use.
Source kiss_serial_source(const RunContext& run, const FramePath& path);
