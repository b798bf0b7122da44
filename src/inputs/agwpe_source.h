#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame_path.h"
#include "inputs/source.h"
#include "station/run_context.h"
#include "wire/agwpe_frame.h"
#include "wire/raw_pairing.h"

/// The first byte of a KISS stream (FEND): a connection that starts with it
/// is most likely to a KISS port, not an AGWPE one.
inline constexpr uint8_t KISS_FEND = 0xC0;

/// Everything one engine connection owns: the bytes received but not yet cut
/// into frames, the record frames are cut into, and the frame path's state.
/// Nothing of it outlives the connection.
struct Connection {
  std::vector<uint8_t> buffer;
  AgwpeFrame frame;
  FrameScratch scratch;
  /// The raw-frames request went out on this connection: raw frame records
  /// are paired with their monitor records, not handed on.
  bool raw_requested = false;
  RawPairing raw;                     ///< raw frames waiting for their monitor records
  std::optional<uint8_t> first_byte;  ///< the connection's first byte, once one came
};

/// The standard-error line for a connection whose framing was lost at a
/// header that `error` describes: "Parsing error: " + its message, and a
/// hint that the port looks like a KISS port when the connection's
/// `first_byte` was a KISS FEND.
std::string lost_framing_line(const FrameError& error, std::optional<uint8_t> first_byte);

/// An AGWPE engine at --ip:--port (`engine_address` is the two as text):
/// keep-alive and one monitor request on each connection (and the
/// raw-frames request with `want_ax25`, when a sink needs the AX.25 bytes),
/// the stream cut
/// into frames, each handed to handle_frame with its paired raw frame; a
/// stream whose framing is lost (reported by lost_framing_line) ends its
/// connection.
Source agwpe_source(const RunContext& run, const FramePath& path, bool want_ax25,
                    const std::string& engine_address);
