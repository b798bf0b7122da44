/*
 * Sends a data event over UDP for each frame it is handed and counts those sent; with the disabled
 * port there is no sink.
 */
#include "run/udp_sink.h"

#include <memory>

#include "report/json_events.h"
#include "report/udp_event.h"

SinkSetup udp_sink(RunState& run) {
  if (run.cli.uport == UDP_DISABLED_PORT) return std::nullopt;
  // Goes out once at set-up, and its failure keeps the sink from being made.
  if (auto sent = send_status_event(run.cli, run.console); !sent) {
    return std::unexpected(sent.error());
  }
  auto writer = std::make_shared<DataEventWriter>();
  double& events =
      metric(run.metrics, "framescout_udp_events_total",
             "Data events sent over UDP (sent, not known to be received).", MetricType::COUNTER);
  return Sink{.reads_positions = true, .on_frame = [&run, writer, &events](const SinkFrame& f) {
                // A failed send ends the run with status 101 and is not counted.
                if (!send_data_event(run.cli, f.frame, f.position, run.console, *writer)) {
                  end_run(run, RunEnd{.status = 101});
                  return;
                }
                ++events;
              }};
}
