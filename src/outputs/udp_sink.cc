/*
 * Announces itself once during setup, where a failure stops the sink from being made, then sends
 * each frame's event and counts it.
 */
#include "outputs/udp_sink.h"

#include "frame/json_events.h"
#include "outputs/udp_event.h"

SinkSetup udp_sink(const RunContext& run) {
  if (run.cli.uport == UDP_DISABLED_PORT) return std::nullopt;
  if (auto sent = send_status_event(run.cli, run.console); !sent) {
    return std::unexpected(sent.error());
  }
  // The handler outlives this call, so the reference must point into run.metrics, not at a local.
  double& events =
      metric(run.metrics, "framescout_udp_events_total",
             "Data events sent over UDP (sent, not known to be received).", MetricType::COUNTER);
  return Sink{.reads_positions = true,
              .reads_events = true,
              .on_frame = [run, &events](const SinkFrame& f) {
                if (!send_data_event(run.cli, f.event, run.console)) {
                  end_run(run.ending, RunEnd{.status = 101});
                  return;
                }
                ++events;
              }};
}
