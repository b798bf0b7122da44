#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

#include "cli/cli.h"
#include "common/clock.h"
#include "common/console.h"
#include "frame/json_events.h"
#include "frame/monitor_frame.h"
#include "frame/position.h"
#include "frame/positions.h"
#include "frame/sink.h"
#include "wire/agwpe_frame.h"

/// The reusable memory of the frame path for one connection: the monitoring
/// state and the record each frame is decoded into.
struct FrameScratch {
  MonitorState monitor;
  MonitorFrame frame;
};

/// What the frame path works with, all of it owned by the run: the options,
/// the console lines go to, the clock reading and last positions it keeps,
/// the data event writer, the sinks in order and what they read, and the
/// count of frames heard that passed the gates.
struct FramePath {
  const Cli& cli;
  Console& console;
  ClockCache& clock;
  RandomSource& random;
  LastPositions& last_positions;
  DataEventWriter& event_writer;
  const std::vector<Sink>& sinks;
  const SinkReads& reads;
  uint64_t& frames_heard;
};

/// Handles one received frame: hands the record to every sink, decodes it
/// through the frame gates, counts it in frames_heard and hands the decoded
/// frame to every sink, in the order the sinks were set up; the position step
/// runs once, just before the first sink that reads positions (or after them
/// all, for its relayed-traffic line alone). Console lines are appended to
/// the console, which the caller flushes. Never reports an error to the
/// caller. `at_us` is when the frame was heard, in microseconds since 1970
/// UTC (the wall clock's for a live source, the record's in a replay): it is
/// SinkFrame::at_us, and its second, taken once, is the listing's time of day,
/// the data event's timestamp, SinkFrame::at and the path's clock second
/// (which the sinks read). `ax25` is the AX.25 frame the record describes (no
/// checksum, address bits as received), when the source has it.
void handle_frame(std::span<const uint8_t> raw, const AgwpeFrame& frame, int64_t at_us,
                  const FramePath& path, FrameScratch& scratch, std::span<const uint8_t> ax25 = {});

/// Gives back memory that only an unusually large frame or burst needed, so
/// that the steady state keeps at most KEPT_CAPACITY bytes per buffer.
void trim_frame_path(FrameScratch& scratch);

/// Most bytes of capacity a reused buffer keeps between frames.
inline constexpr std::size_t KEPT_CAPACITY = 64 * 1024;
