#include "outputs/spot_sink.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "common/metrics.h"
#include "common/secret_file.h"
#include "common/sys_error.h"
#include "frame/json_events.h"
#include "outputs/spot.h"
#include "outputs/spot_queue.h"
#include "station/run_metrics.h"

std::expected<std::string, std::string> spot_target(const Cli& cli,
                                                    const char* credentials_directory) {
  if (cli.heardmap_alt && cli.heardmap_alt_file)
    return std::unexpected(
        std::string("--heardmap-alt and --heardmap-alt-file exclude each other"));
  if (cli.heardmap_alt) return *cli.heardmap_alt;
  const auto path = secret_path(cli.heardmap_alt_file, credentials_directory, "heardmap-alt");
  // The credential is optional; a file named on the command line is not.
  if (!path || (!cli.heardmap_alt_file && ::access(path->c_str(), F_OK) != 0)) return spot_url(cli);
  auto line = read_secret_line(*path);
  if (line) return *line;
  return std::unexpected(unreadable_secret_text("spot URL", *path, line.error()));
}

SinkSetup spot_sink(const RunContext& run) {
  const Cli& cli = run.cli;
  if (!cli.heardmap) {
    if (cli.heardmap_alt || cli.heardmap_alt_file)
      err_line(run.console, std::string("Warning: ") +
                                (cli.heardmap_alt ? "--heardmap-alt" : "--heardmap-alt-file") +
                                " is ignored without --heardmap: no spots are sent");
    return std::nullopt;
  }
  auto url = spot_target(cli, std::getenv("CREDENTIALS_DIRECTORY"));
  if (!url) return std::unexpected(url.error());
  std::shared_ptr<SpotQueue> queue = make_spot_queue(run.loop, run.console, cli, std::move(*url));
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
