#include "outputs/http_sink.h"

#include <array>
#include <memory>

#include "common/console.h"
#include "common/host_port.h"
#include "frame/frame_kind.h"
#include "outputs/http_serve.h"
#include "outputs/notify_sink.h"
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

HttpReply answer(RunState& run, std::string_view path) {
  if (path == "/metrics") {
    refresh_metrics(run);
    return HttpReply{.content_type = std::string(METRICS_TYPE), .body = metrics_text(run.metrics)};
  }
  if (path == "/heard.json") {
    if (!run.heard_json) return HttpReply{.status = 404, .body = "heard list off\n"};
    return HttpReply{.content_type = "application/json", .body = run.heard_json()};
  }
  return HttpReply{.status = 404, .body = "not found: try /metrics or /heard.json\n"};
}

}  // namespace

SinkSetup metrics_sink(RunState& run) {
  const Cli& cli = run.cli;
  if (!cli.metrics_ip && !notify_wanted()) return std::nullopt;
  auto state = std::make_shared<MetricsState>();
  Metrics& metrics = run.metrics;
  // The watched channels' series are there from the start, at 0.
  for (const uint8_t channel : cli.channels) make_channel_series(metrics, *state, channel);
  double& up = link_up_metric(metrics);
  double& connects = link_connects_metric(metrics);
  run.link_watchers.push_back([&up, &connects](bool link_up) {
    up = link_up ? 1 : 0;
    if (link_up) ++connects;
  });
  parse_errors_metric(metrics);

  if (cli.metrics_ip) {
    auto server = start_http_server(run.loop, run.console, *cli.metrics_ip, cli.metrics_port,
                                    [&run](std::string_view path) { return answer(run, path); });
    const std::string address = host_port_text(*cli.metrics_ip, cli.metrics_port);
    if (!server)
      return std::unexpected("cannot serve metrics on " + address + ": " + server.error());
    state->server = std::move(*server);
    out_line(run.console, "Serving metrics at http://" + address + "/metrics");
  }
  return Sink{.outside = cli.metrics_ip.has_value(),
              .on_frame = [&run, &metrics, state](const SinkFrame& f) {
                const int32_t heard_on = f.record.channel;
                if (heard_on < 0 || heard_on > 255) return;
                const auto channel = static_cast<uint8_t>(heard_on);
                if (state->last_frame[channel] == nullptr)
                  make_channel_series(metrics, *state, channel);
                ++*state->frames[channel][frame_kind(f.frame.frame_type, f.record.data_kind)];
                // The second the frame path read the clock at for this frame.
                *state->last_frame[channel] = static_cast<double>(run.clock.second);
              }};
}
