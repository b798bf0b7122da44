#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "agwpe/frame.h"
#include "common/console.h"

/// Receives one cut frame: its raw bytes (header, then data) and the record.
using FrameSink = std::function<void(std::span<const uint8_t> raw, const AgwpeFrame& frame)>;

/// Cuts the complete frames at the front of `bytes` into `frame` (whose data
/// keeps its memory from frame to frame) and hands each to `on_frame`, in
/// stream order. A frame that is malformed is reported as "Parsing error: {}"
/// on the console's standard error and one byte is dropped. Returns how many
/// bytes were used up; the rest (an incomplete frame) waits for more.
std::size_t cut_frames(std::span<const uint8_t> bytes, AgwpeFrame& frame, const FrameSink& on_frame,
                       Console& console);
