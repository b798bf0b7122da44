#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agwpe/frame.h"
#include "run/handle_frame.h"
#include "run/run.h"

/// Wait before every new connection attempt.
inline constexpr int RECONNECT_DELAY_MS = 5000;
/// Most bytes taken from the stream by one read.
inline constexpr std::size_t READ_CHUNK = 1024;

/// The first byte of a KISS stream (FEND): a connection that starts with it
/// is most likely to a KISS port, not an AGWPE one.
inline constexpr uint8_t KISS_FEND = 0xC0;

/// Everything one engine connection owns: the bytes received but not yet cut
/// into frames, the record frames are cut into, and the frame path's state.
/// Nothing of it outlives the connection.
struct Connection {
  std::vector<uint8_t> buffer;
  AgwpeFrame frame;
  FramePath path;
  std::optional<uint8_t> first_byte;  ///< the connection's first byte, once one came
};

/// The standard-error line for a connection whose framing was lost at a
/// header that `error` describes: "Parsing error: " + its message, and a
/// hint that the port looks like a KISS port when the connection's
/// `first_byte` was a KISS FEND.
std::string lost_framing_line(const FrameError& error, std::optional<uint8_t> first_byte);

/// Connects to each address `ip` and `port` resolve to, in turn; returns the
/// connected socket or the error number of the last attempt.
std::expected<int, int> connect_engine(const std::string& ip, uint16_t port);

/// Sleeps `ms` milliseconds; a signal does not cut the wait short.
void sleep_ms(int ms);

/// Hands the heap's free pages back to the system. Called when a connection
/// has ended and its state is gone, so that a burst does not leave the
/// process at its high-water mark while it waits to reconnect.
void give_back_memory();

/// The main loop: connects to the engine at `engine_address` (ip:port text),
/// switches monitoring on, cuts the stream into frames and hands each to
/// handle_frame; reconnects every RECONNECT_DELAY_MS for ever, also after
/// the stream's framing was lost (reported once by lost_framing_line). Returns only
/// with a fatal error (keep-alive or the monitor request failing).
std::expected<void, std::string> run_link(RunState& run, const std::string& engine_address);
