#pragma once

#include <span>

#include "frame/monitor_frame.h"
#include "run/run.h"
#include "wire/agwpe_frame.h"

/// The reusable memory of the frame path for one connection: the monitoring
/// state and the record each frame is decoded into.
struct FrameScratch {
  MonitorState monitor;
  MonitorFrame frame;
};

/// Handles one received frame: hands the record to every sink, decodes it
/// through the frame gates and hands the decoded frame to every sink, in the
/// order the sinks were set up; the position step runs once, just before the
/// first sink that reads positions (or after them all, for its relayed-traffic
/// line alone). Console lines are appended to the run's console, which the
/// caller flushes. Never reports an error to the caller.
/// `ax25` is the AX.25 frame the record describes (no checksum, address bits
/// as received), when the source has it.
void handle_frame(std::span<const uint8_t> raw, const AgwpeFrame& frame, RunState& run,
                  FrameScratch& path, std::span<const uint8_t> ax25 = {});

/// Gives back memory that only an unusually large frame or burst needed, so
/// that the steady state keeps at most KEPT_CAPACITY bytes per buffer.
void trim_frame_path(FrameScratch& path);

/// Most bytes of capacity a reused buffer keeps between frames.
inline constexpr std::size_t KEPT_CAPACITY = 64 * 1024;
