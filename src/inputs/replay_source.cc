#include "inputs/replay_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "common/console.h"
#include "inputs/replay_file.h"
#include "station/run_metrics.h"
#include "wire/ax25.h"

namespace {

// What a replay keeps: the file, the record read ahead (waiting for its
// time at a set pace), the record each frame is decoded into and its wire
// bytes, the frame path's memory and the owner of its timer.
struct ReplayState {
  RunContext run;
  FramePath path;
  ReplayFile file;
  ReplayRecord record;
  bool waiting = false;  ///< `record` is read and not yet replayed
  bool timed = false;    ///< the first record's time and the loop's are taken
  int64_t first_us = 0;  ///< the first record's time
  int64_t start_ms = 0;  ///< the loop's clock when it was replayed
  AgwpeFrame frame;
  std::vector<uint8_t> wire;
  FrameScratch scratch;
  ReplayCounts counts;
  LoopOwner owner;
};

// How long the waiting record has yet to wait on the loop's clock; 0 as
// fast as the outputs take it.
int64_t wait_ms(ReplayState& s) {
  const double speed = s.run.cli.replay_speed;
  if (speed <= 0) return 0;
  const int64_t now = loop_now(s.run.loop);
  if (!s.timed) {
    s.timed = true;
    s.first_us = s.record.unix_us;
    s.start_ms = now;
  }
  const double due = static_cast<double>(s.start_ms) +
                     std::ceil(static_cast<double>(s.record.unix_us - s.first_us) / 1000.0 / speed);
  return due > static_cast<double>(now) ? static_cast<int64_t>(due) - now : 0;
}

void replay_record(ReplayState& s) {
  auto decoded = ax25_to_monitor_frame(
      s.record.ax25, s.record.channel,
      time_of_day_at(s.path.clock, second_of_micros(s.record.unix_us)), s.frame);
  if (!decoded) {
    ++s.counts.bad;
    ++parse_errors_metric(s.run.metrics);
    err_line(s.run.console, "Parsing error: " + s.file.name + ": record " +
                                std::to_string(s.file.number) + ": " + decoded.error());
    return;
  }
  agwpe_wire_bytes(s.frame, s.wire);
  ++s.counts.replayed;
  std::optional<int64_t>& latest = s.run.services.replay_clock;
  latest = std::max(latest.value_or(INT64_MIN), int64_t{second_of_micros(s.record.unix_us)});
  handle_frame(s.wire, s.frame, s.record.unix_us, s.path, s.scratch, s.record.ax25);
}

void finish(ReplayState& s) {
  std::string line =
      "End of " + s.file.name + ": " + std::to_string(s.counts.replayed) + " frames replayed";
  if (s.counts.bad > 0) line += ", " + std::to_string(s.counts.bad) + " records not read";
  if (s.counts.skipped > 0)
    line += ", " + std::to_string(s.counts.skipped) + " records without a frame to replay skipped";
  out_line(s.run.console, line);
  end_run(s.run.ending, RunEnd{.status = 0, .in_order = true});
}

// Reads the next record into s.record; false at the file's end.
bool read_ahead(ReplayState& s) {
  std::string why;
  switch (read_replay_record(s.file, s.record, why)) {
    case ReplayRead::record:
      s.waiting = true;
      return true;
    case ReplayRead::bad:
      ++s.counts.bad;
      err_line(s.run.console, why);
      return true;
    case ReplayRead::skipped:
      ++s.counts.skipped;
      return true;
    case ReplayRead::end:
      break;
  }
  return false;
}

// One chunk of the file: up to REPLAY_CHUNK records, then the next turn or
// the waiting record's time.
void replay_chunk(ReplayState& s) {
  for (int n = 0; n < REPLAY_CHUNK; ++n) {
    if (!s.waiting && !read_ahead(s)) return finish(s);
    if (!s.waiting) continue;
    if (const int64_t wait = wait_ms(s); wait > 0) {
      loop_after(s.owner, wait, [&s] { replay_chunk(s); });
      return;
    }
    s.waiting = false;
    replay_record(s);
    if (s.run.ending.end) return;
  }
  trim_frame_path(s.scratch);
  loop_after(s.owner, 0, [&s] { replay_chunk(s); });
}

std::string pace_text(double speed) {
  if (speed <= 0) return "as fast as the outputs take it";
  std::string text = std::to_string(speed);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return "at " + text + "x the recorded pace";
}

}  // namespace

std::expected<std::shared_ptr<void>, std::string> start_replay(const RunContext& run,
                                                               const FramePath& path,
                                                               std::function<void(bool up)> told) {
  auto file = open_replay_file(*run.cli.replay);
  if (!file) return std::unexpected(file.error());
  const std::string kind = !file->capture                          ? "frame log"
                           : file->link_type == LINKTYPE_AX25_KISS ? "AX.25 KISS capture"
                                                                   : "AX.25 capture";
  auto state = std::shared_ptr<ReplayState>(new ReplayState{
      .run = run, .path = path, .file = std::move(*file), .owner = LoopOwner(run.loop)});
  ReplayState* s = state.get();
  out_line(run.console,
           "Replaying " + kind + " " + s->file.name + " " + pace_text(run.cli.replay_speed));
  told(true);
  loop_after(s->owner, 0, [s] { replay_chunk(*s); });
  return state;
}
