#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// What framescout is expected to produce for one frame of a generated stream,
/// worked out from what the generator put into the frame (never by running the
/// program's own code), so that io_floor can do exactly the same output work.
struct FrameCost {
  uint32_t console_bytes = 0;   ///< stdout bytes in normal mode (report and info lines)
  uint32_t debug_bytes = 0;     ///< stdout bytes in debug mode (dump plus later lines)
  uint32_t datagram_bytes = 0;  ///< size of the data event, 0 when no datagram is sent
};

/// A pre-built stream of AGWPE monitor frames as a packet engine sends them,
/// with the expected cost of each frame in stream order.
struct StreamBlock {
  std::vector<uint8_t> bytes;
  std::vector<FrameCost> costs;
};

/// Channel the generated stream is meant to be monitored on; about 3% of the
/// frames are on channel 1 instead.
inline constexpr uint8_t STREAM_CHANNEL = 0;

/// Number of distinct APRS sources that send positions.
inline constexpr int STREAM_APRS_SOURCES = 500;

/// Builds `frames` frames, deterministic for a given `seed`. The mix: about
/// 70% APRS UI position reports from STREAM_APRS_SOURCES sources, 20%
/// connected-mode I and RR frames between 40 station pairs, 10% other kinds
/// (SABM, UA, DISC, DM, XID, NODES broadcasts, third-party relayed positions,
/// frames on another channel). Every frame's text ends with a line end, so no
/// text is left pending between frames and the block can be repeated.
/// The datagram sizes assume default options (no spotter call or position,
/// freq 14105000) and a ten-digit timestamp.
StreamBlock build_stream(std::size_t frames, uint32_t seed = 1);

/// Byte offset just past the first `frames` frames of `bytes` (cut by
/// data_len); the whole size when it holds fewer.
std::size_t frames_end(std::span<const uint8_t> bytes, std::size_t frames);

/// Writes `bytes` to a new file at `path`. Returns an error text or "".
std::string write_file(const std::string& path, std::span<const uint8_t> bytes);

/// Writes the costs as little-endian uint32 triples (console, debug,
/// datagram), the file format io_floor reads. Returns an error text or "".
std::string write_costs_file(const std::string& path, const std::vector<FrameCost>& costs);
