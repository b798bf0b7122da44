#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "agwpe/frame.h"

#include "cli/cli.h"
#include "report/positions.h"
#include "report/spot.h"

/// Wait before every new connection attempt.
inline constexpr int RECONNECT_DELAY_MS = 5000;
/// Most bytes taken from the stream by one read.
inline constexpr std::size_t READ_CHUNK = 1024;

/// The main loop: connects to the engine at `engine_address` (ip:port text),
/// switches monitoring on, cuts the stream into frames and hands each to
/// handle_frame; reconnects every RECONNECT_DELAY_MS for ever. Returns only
/// with a fatal error (keep-alive or the monitor request failing).
std::expected<void, std::string> run_link(const Cli& cli, const std::string& engine_address,
                                          LastPositions& last_positions, TrustStore& trust);

/// Receives one cut frame: its raw bytes (header, then data) and the record.
using FrameSink = std::function<void(std::span<const uint8_t> raw, const AgwpeFrame& frame)>;

/// Cuts the complete frames at the front of `bytes` and hands each to
/// `on_frame`, in stream order. A frame that cannot be cut for any reason
/// other than being incomplete is reported as "Parsing error: {}" on standard
/// error and one byte is dropped. Returns how many bytes were used up; the
/// rest (fewer than HEADER_LEN bytes, or an incomplete frame) waits for more.
std::size_t cut_frames(std::span<const uint8_t> bytes, const FrameSink& on_frame);
