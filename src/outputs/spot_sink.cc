#include "outputs/spot_sink.h"

#include <memory>

#include "common/metrics.h"
#include "frame/json_events.h"
#include "outputs/spot.h"
#include "outputs/spot_queue.h"

SinkSetup spot_sink(RunState& run) {
  const Cli& cli = run.cli;
  if (!cli.heardmap) {
    if (cli.heardmap_alt)
      err_line(run.console,
               "Warning: --heardmap-alt is ignored without --heardmap: no spots are sent");
    return std::nullopt;
  }
  std::shared_ptr<SpotQueue> queue = make_spot_queue(run.loop, run.console, spot_url(cli));
  auto spots = [&run](std::string_view result) -> double& {
    return metric(run.metrics, "framescout_spots_total", "Spots by how they ended.",
                  MetricType::COUNTER, "result=\"" + std::string(result) + "\"");
  };
  double& filtered = spots("filtered");
  double& ok = spots("ok");
  double& failed = spots("failed");
  double& dropped = spots("dropped");
  double& unsent = metric(run.metrics, "framescout_spot_queue", "Spots waiting or being posted.",
                          MetricType::GAUGE);
  run.metrics_refresh.push_back([queue, &ok, &failed, &dropped, &unsent] {
    ok = queue->counts.ok;
    failed = queue->counts.failed;
    dropped = queue->counts.dropped;
    unsent = static_cast<double>(spots_unsent(*queue));
  });
  return Sink{
      .reads_positions = true,
      .on_frame =
          [&run, queue, &filtered](const SinkFrame& f) {
            const Cli& c = run.cli;
            if (f.frame.frame_type != "UI") return;
            if (is_filtered(c.filter, f.frame.call_from)) {
              ++filtered;
              out_line(run.console, filter_line(c.filter));
              return;
            }
            std::string body = make_room(*queue);
            write_spot_report_json(c, f.frame, f.position, unix_seconds_now(), body);
            queue_spot(*queue, std::move(body));
          },
      .on_stop =
          [&run, queue] {
            if (const std::size_t left = spots_unsent(*queue); left > 0)
              out_line(run.console, "Stopping: " + std::to_string(left) + " spots not sent");
          },
  };
}
