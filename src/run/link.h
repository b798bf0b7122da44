#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "agwpe/frame.h"
#include "run/handle_frame.h"
#include "run/run.h"

/// Wait before every new connection attempt.
inline constexpr int RECONNECT_DELAY_MS = 5000;
/// Most bytes taken from the stream by one read.
inline constexpr std::size_t READ_CHUNK = 1024;

/// Everything one engine connection owns: the bytes received but not yet cut
/// into frames, the record frames are cut into, and the frame path's state.
/// Nothing of it outlives the connection.
struct Connection {
  std::vector<uint8_t> buffer;
  AgwpeFrame frame;
  FramePath path;
};

/// Connects to each address `ip` and `port` resolve to, in turn; returns the
/// connected socket or the error number of the last attempt.
std::expected<int, int> connect_engine(const std::string& ip, uint16_t port);

/// Sleeps `ms` milliseconds; a signal does not cut the wait short.
void sleep_ms(int ms);

/// The main loop: connects to the engine at `engine_address` (ip:port text),
/// switches monitoring on, cuts the stream into frames and hands each to
/// handle_frame; reconnects every RECONNECT_DELAY_MS for ever. Returns only
/// with a fatal error (keep-alive or the monitor request failing).
std::expected<void, std::string> run_link(RunState& run, const std::string& engine_address);
