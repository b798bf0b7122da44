#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "wire/agwpe_frame.h"

/// Receives one cut frame: its raw bytes (header, then data) and the record.
using FrameSink = std::function<void(std::span<const uint8_t> raw, const AgwpeFrame& frame)>;

/// What cut_frames did: the bytes it used up and, when it met a header that
/// can never start a frame, why.
struct CutOutcome {
  std::size_t used = 0;
  std::optional<FrameError> lost;
};

/// Cuts the complete frames at the front of `bytes` into `frame` (whose data
/// keeps its memory from frame to frame) and hands each to `on_frame`, in
/// stream order; the rest (an incomplete frame) waits for more. A malformed
/// header (a negative length or one over MAX_DATA_LEN) stops the cutting
/// there with `lost` set: the format has no start marker to find the next
/// frame by, so the stream's framing is lost from that byte on.
CutOutcome cut_frames(std::span<const uint8_t> bytes, AgwpeFrame& frame, const FrameSink& on_frame);
