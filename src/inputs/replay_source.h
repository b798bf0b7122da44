#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "frame/frame_path.h"
#include "station/run_context.h"

/// Most records a replay reads in one loop turn, so that the other parts'
/// sockets are served between chunks.
inline constexpr int REPLAY_CHUNK = 64;

/// What a replay read, for its closing line.
struct ReplayCounts {
  uint64_t replayed = 0;  ///< frames handed to the frame path
  uint64_t bad = 0;       ///< records that could not be read, each told on a line
  uint64_t skipped = 0;   ///< records without a frame to replay (log lines of other frames)
};

/// Starts replaying --replay on the run's loop, as the run's input: prints
/// "Replaying FILE ...", tells `told` the input is up, then hands every
/// frame of the file, in file order, to the frame path with the record's
/// time (the listing's time of day, the event's timestamp, the heard
/// times). At --replay-speed X above 0 each record waits on the loop's clock
/// until X times its recorded distance from the first record has passed; at
/// 0 the records go REPLAY_CHUNK per loop turn. A record that cannot be read
/// gives one error line naming the file and the record (or line) number, and
/// the replay goes on. At the file's end it prints its counts and ends the
/// run in order with status 0 (RunEnd::in_order); it never opens the file
/// again. Returns what it owns, for the run to keep until teardown, or the
/// reason the file cannot be replayed.
std::expected<std::shared_ptr<void>, std::string> start_replay(const RunContext& run,
                                                               const FramePath& path,
                                                               std::function<void(bool up)> told);
