#include "station/heard_sink.h"

#include <ctime>
#include <memory>

#include "common/console.h"
#include "station/heard_file.h"
#include "station/run_metrics.h"
#include "wire/ax25.h"

namespace {

constexpr int64_t WRITE_INTERVAL_MS = 60 * 1000;
// The stations_heard metric counts the stations of the last hour.
constexpr int64_t STATIONS_HEARD_WINDOW_S = 60 * 60;

// What the sink keeps between frames: the file, what was last written, and
// the path memory each frame reuses.
struct HeardKeeping {
  std::string file;
  uint64_t written = 0;  ///< the list's update count when last written
  std::string failure;   ///< the reason of the last failed write, or empty
  std::string path;
  std::string via;
};

std::optional<Position> home_of(const Cli& cli) {
  if (!cli.my_lat || !cli.my_lon) return std::nullopt;
  return Position{*cli.my_lat, *cli.my_lon};
}

// The path of `ax25` into `path`, with '*' after the last hop that has
// repeated the frame, which goes into `via`.
HeardRoute marked_path(std::span<const uint8_t> ax25, std::string& path, std::string& via) {
  if (!tnc2_path_into(ax25, path, via)) return HeardRoute::unknown;
  return via.empty() ? HeardRoute::direct : HeardRoute::via;
}

void save(RunState& run, HeardKeeping& k, bool stopping) {
  if (run.heard.updates == k.written && !stopping) return;
  auto written = write_heard_file(k.file, run.heard, home_of(run.cli));
  if (written) {
    k.written = run.heard.updates;
    k.failure.clear();
    return;
  }
  // A write that keeps failing for the same reason is told once, and again
  // at the stop, where the list is lost.
  if (written.error() != k.failure || stopping)
    err_line(run.console, "Warning: cannot write the heard list to " + k.file + ": " +
                              written.error() + "; the file is left as it was");
  k.failure = written.error();
}

void arm(RunState& run, const std::shared_ptr<HeardKeeping>& k) {
  loop_after(run.loop, WRITE_INTERVAL_MS, [&run, k] {
    save(run, *k, false);
    console_flush(run.console);
    arm(run, k);
  });
}

}  // namespace

SinkSetup heard_sink(RunState& run) {
  if (!run.cli.heard) return std::nullopt;
  auto k = std::make_shared<HeardKeeping>();
  k->file = *run.cli.heard;
  if (auto fault = load_heard_file(k->file, run.heard)) {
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
  k->written = run.heard.updates;
  arm(run, k);
  run.heard_json = [&run] { return heard_json(run); };
  double& direct = stations_heard_metric(run.metrics, true);
  double& via = stations_heard_metric(run.metrics, false);
  run.metrics_refresh.push_back([&run, &direct, &via] {
    const HeardCounts counts =
        heard_since(run.heard, static_cast<int64_t>(std::time(nullptr)) - STATIONS_HEARD_WINDOW_S);
    direct = static_cast<double>(counts.direct);
    via = static_cast<double>(counts.via);
  });
  return Sink{
      .outside = true,
      .needs_ax25 = true,
      .reads_frame_position = true,
      .on_frame =
          [&run, k](const SinkFrame& f) {
            // The engine's own transmissions were not heard.
            if (f.record.data_kind == 'T') return;
            const MonitorFrame& mf = f.frame;
            HeardFrame heard{.call = mf.call_from,
                             .channel = f.record.channel,
                             .time = static_cast<int64_t>(run.clock.second),
                             .kind = frame_kind(mf.frame_type, f.record.data_kind)};
            heard.route =
                f.ax25.empty() ? HeardRoute::unknown : marked_path(f.ax25, k->path, k->via);
            heard.path = heard.route == HeardRoute::unknown ? mf.path : std::string_view(k->path);
            heard.via = k->via;
            heard.position = f.frame_position;
            update_heard(run.heard, heard);
          },
      .on_stop = [&run, k] { save(run, *k, true); },
  };
}

std::string heard_json(const RunState& run) {
  return heard_json(run.heard, home_of(run.cli));
}
