#include "outputs/spot_sink.h"

#include <memory>

#include "common/metrics.h"
#include "frame/json_events.h"
#include "outputs/spot.h"
#include "outputs/spot_queue.h"
#include "station/run_metrics.h"

SinkSetup spot_sink(const RunContext& run) {
  const Cli& cli = run.cli;
  if (!cli.heardmap) {
    if (cli.heardmap_alt)
      err_line(run.console,
               "Warning: --heardmap-alt is ignored without --heardmap: no spots are sent");
    return std::nullopt;
  }
  std::shared_ptr<SpotQueue> queue = make_spot_queue(run.loop, run.console, cli, spot_url(cli));
  double& filtered = spots_metric(run.metrics, "filtered");
  // The series of the other results are made now, so that they come in this
  // order; the metrics page fills them in from the queue's counts.
  for (const std::string_view result : {"ok", "failed", "dropped"})
    spots_metric(run.metrics, result);
  spot_queue_metric(run.metrics);
  run.services.spots = &queue->counts;
  SpotQueue* q = queue.get();
  return Sink{
      .reads_last_position = true,
      .on_frame =
          [&cli, &console = run.console, q, &filtered](const SinkFrame& f) {
            if (f.frame.frame_type != "UI") return;
            if (is_filtered(cli.filter, f.frame.call_from)) {
              ++filtered;
              out_line(console, filter_line(cli.filter));
              return;
            }
            queue_spot(*q, f.frame, f.last_position, f.at);
          },
      .on_stop =
          [&console = run.console, q] {
            if (const std::size_t left = spots_unsent(q->counts); left > 0)
              out_line(console, "Stopping: " + std::to_string(left) + " spots not sent");
          },
      .state = queue,
  };
}
