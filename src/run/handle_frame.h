#pragma once

#include <span>

#include "agwpe/frame.h"
#include "monitor/monitor_frame.h"
#include "run/run.h"

/// The reusable memory of the frame path for one connection: the monitoring
/// state and the record each frame is decoded into.
struct FramePath {
  MonitorState monitor;
  MonitorFrame frame;
};

/// Handles one received frame: the debug dump, then decoding through the
/// frame gates, the console listing (not in debug mode), the position step,
/// the spot and the UDP data event, in that order. Console lines are
/// appended to the run's console, which the caller flushes. Never reports an
/// error to the caller.
void handle_frame(std::span<const uint8_t> raw, const AgwpeFrame& frame, RunState& run,
                  FramePath& path);

/// Gives back memory that only an unusually large frame or burst needed, so
/// that the steady state keeps at most KEPT_CAPACITY bytes per buffer.
void trim_frame_path(FramePath& path);

/// Most bytes of capacity a reused buffer keeps between frames.
inline constexpr std::size_t KEPT_CAPACITY = 64 * 1024;
