#include "station/heard_sink.h"

#include <memory>

#include "common/console.h"
#include "station/heard_file.h"
#include "station/run_metrics.h"
#include "wire/ax25.h"

namespace {

constexpr int64_t WRITE_INTERVAL_MS = 60 * 1000;

// What the part keeps: the list, its file, what was last written, the path
// memory each frame reuses, and the owner of its timer.
struct HeardKeeping {
  RunContext run;
  HeardList list;
  std::string file;
  uint64_t written = 0;  ///< the list's update count when last written
  std::string failure;   ///< the reason of the last failed write, or empty
  std::string path;
  std::string via;
  LoopOwner owner;
};

// The path of `ax25` into `path`, with '*' after the last hop that has
// repeated the frame, which goes into `via`.
HeardRoute marked_path(std::span<const uint8_t> ax25, std::string& path, std::string& via) {
  if (!tnc2_path_into(ax25, path, via)) return HeardRoute::unknown;
  return via.empty() ? HeardRoute::direct : HeardRoute::via;
}

void save(HeardKeeping& k, bool stopping) {
  if (k.list.updates == k.written && !stopping) return;
  auto written = write_heard_file(k.file, k.list, heard_home(k.run.cli));
  if (written) {
    k.written = k.list.updates;
    k.failure.clear();
    return;
  }
  // A write that keeps failing for the same reason is told once, and again
  // at the stop, where the list is lost.
  if (written.error() != k.failure || stopping)
    err_line(k.run.console,
             "Warning: cannot write the heard list to " + k.file + ": " + written.error());
  k.failure = written.error();
}

void note_frame(HeardKeeping& k, const SinkFrame& f) {
  // The engine's own transmissions were not heard.
  if (f.record.data_kind == 'T') return;
  const MonitorFrame& mf = f.frame;
  HeardFrame heard{.call = mf.call_from,
                   .channel = f.record.channel,
                   .time = static_cast<int64_t>(k.run.clock.second),
                   .kind = frame_kind(mf.frame_type, f.record.data_kind)};
  heard.route = f.ax25.empty() ? HeardRoute::unknown : marked_path(f.ax25, k.path, k.via);
  heard.path = heard.route == HeardRoute::unknown ? mf.path : std::string_view(k.path);
  heard.via = k.via;
  heard.position = f.frame_position;
  update_heard(k.list, heard);
}

}  // namespace

std::optional<Position> heard_home(const Cli& cli) {
  if (!cli.my_lat || !cli.my_lon) return std::nullopt;
  return Position{*cli.my_lat, *cli.my_lon};
}

SinkSetup heard_sink(const RunContext& run) {
  if (!run.cli.heard) return std::nullopt;
  // Made in place: the list does not move.
  auto state = std::shared_ptr<HeardKeeping>(
      new HeardKeeping{.run = run, .file = *run.cli.heard, .owner = LoopOwner(run.loop)});
  HeardKeeping* k = state.get();
  if (auto fault = load_heard_file(k->file, k->list)) {
    std::string line = "Warning: cannot read the heard list " + k->file + " (" + fault->reason +
                       "): starting with an empty list";
    if (fault->left_in_place) {
      line += "; the path is left as it is and not written";
    } else {
      line += fault->not_kept.empty()
                  ? "; the file is kept as " + k->file + ".bad"
                  : "; the file could not be kept as " + k->file + ".bad: " + fault->not_kept;
    }
    err_line(run.console, line);
  }
  k->written = k->list.updates;
  loop_every(k->owner, WRITE_INTERVAL_MS, [k] { save(*k, false); });
  run.services.heard = &k->list;
  stations_heard_metric(run.metrics, true);
  stations_heard_metric(run.metrics, false);
  return Sink{
      .outside = true,
      .needs_ax25 = true,
      .reads_frame_position = true,
      .on_frame = [k](const SinkFrame& f) { note_frame(*k, f); },
      .on_stop = [k] { save(*k, true); },
      .state = state,
  };
}
