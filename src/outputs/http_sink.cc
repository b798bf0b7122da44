#include "outputs/http_sink.h"

#include <array>
#include <memory>

#include "common/console.h"
#include "common/host_port.h"
#include "frame/frame_kind.h"
#include "outputs/http_serve.h"
#include "station/heard_sink.h"
#include "station/run_metrics.h"

namespace {

constexpr std::string_view METRICS_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// What the sink keeps: the series it adds to on each frame, made the first
// time their channel is heard, and the server.
struct MetricsState {
  std::array<std::array<double*, std::size(FRAME_KINDS)>, 256> frames{};
  std::array<double*, 256> last_frame{};
  HttpServerPtr server;
};

void make_channel_series(Metrics& metrics, MetricsState& state, uint8_t channel) {
  for (std::size_t kind = 0; kind < std::size(FRAME_KINDS); ++kind)
    state.frames[channel][kind] = &frames_metric(metrics, channel, kind);
  state.last_frame[channel] = &last_frame_metric(metrics, channel);
}

// Brings the gauges that are worked out from the services up to date.
void refresh_gauges(const RunContext& run) {
  const Services& services = run.services;
  link_up_metric(run.metrics) = services.link.up ? 1 : 0;
  link_connects_metric(run.metrics) = static_cast<double>(services.link.connects);
  if (const SpotCounts* spots = services.spots) {
    spots_metric(run.metrics, "ok") = spots->ok;
    spots_metric(run.metrics, "failed") = spots->failed;
    spots_metric(run.metrics, "dropped") = spots->dropped;
    spot_queue_metric(run.metrics) = static_cast<double>(spots_unsent(*spots));
  }
  if (const HeardList* heard = services.heard) {
    const HeardCounts counts = stations_heard_recently(*heard, recent_clock(services));
    stations_heard_metric(run.metrics, true) = static_cast<double>(counts.direct);
    stations_heard_metric(run.metrics, false) = static_cast<double>(counts.via);
  }
}

HttpReply answer(const RunContext& run, std::string_view path) {
  if (path == "/metrics") {
    refresh_gauges(run);
    refresh_process_metrics(run.metrics);
    return HttpReply{.content_type = std::string(METRICS_TYPE), .body = metrics_text(run.metrics)};
  }
  if (path == "/heard.json") {
    if (!run.services.heard) return HttpReply{.status = 404, .body = "heard list off\n"};
    return HttpReply{.content_type = "application/json",
                     .body = heard_json(*run.services.heard, heard_home(run.cli))};
  }
  return HttpReply{.status = 404, .body = "not found: try /metrics or /heard.json\n"};
}

}  // namespace

SinkSetup metrics_sink(const RunContext& run) {
  const Cli& cli = run.cli;
  if (!cli.metrics_ip) return std::nullopt;
  auto state = std::make_shared<MetricsState>();
  Metrics& metrics = run.metrics;
  // The watched channels' series are there from the start, at 0.
  for (const uint8_t channel : cli.channels) make_channel_series(metrics, *state, channel);
  link_up_metric(metrics);
  link_connects_metric(metrics);
  parse_errors_metric(metrics);
  build_info_metric(metrics);

  auto server = start_http_server(run.loop, run.console, *cli.metrics_ip, cli.metrics_port,
                                  [run](std::string_view path) { return answer(run, path); });
  const std::string address = host_port_text(*cli.metrics_ip, cli.metrics_port);
  if (!server) return std::unexpected("cannot serve metrics on " + address + ": " + server.error());
  state->server = std::move(*server);
  out_line(run.console, "Serving metrics at http://" + address + "/metrics");
  MetricsState* s = state.get();
  return Sink{.on_frame =
                  [&clock = run.clock, &metrics, s](const SinkFrame& f) {
                    const int32_t heard_on = f.record.channel;
                    if (heard_on < 0 || heard_on > 255) return;
                    const auto channel = static_cast<uint8_t>(heard_on);
                    if (s->last_frame[channel] == nullptr)
                      make_channel_series(metrics, *s, channel);
                    ++*s->frames[channel][frame_kind(f.frame.frame_type, f.record.data_kind)];
                    // The second the frame path read the clock at for this frame.
                    *s->last_frame[channel] = static_cast<double>(clock.second);
                  },
              .state = state};
}
