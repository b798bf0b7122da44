#include "outputs/igate_sink.h"

#include <memory>

#include "outputs/aprs_is.h"
#include "outputs/igate_rules.h"
#include "wire/ax25.h"

namespace {

constexpr uint8_t AX25_UI = 0x03;
constexpr uint8_t AX25_POLL = 0x10;

// The frame as the gate sees it, its path in TNC2 form from the address
// bits; none when `ax25` holds no whole address field and control byte.
std::optional<GateFrame> gate_frame(std::span<const uint8_t> ax25, bool transmitted) {
  std::optional<Ax25Addresses> a = ax25_addresses(ax25);
  if (!a) return std::nullopt;
  const std::size_t control_at = a->control_at;
  GateFrame heard{.transmitted = transmitted,
                  .ui = (ax25[control_at] & ~AX25_POLL) == AX25_UI,
                  .header = {.source = std::move(a->source),
                             .destination = std::move(a->destination),
                             .hops = std::move(a->hops)}};
  if (heard.ui && ax25.size() > control_at + 1) {
    heard.pid = ax25[control_at + 1];
    heard.info = ax25.subspan(control_at + 2);
  }
  return heard;
}

constexpr std::string_view LINES = "framescout_igate_lines_total";
constexpr std::string_view LINES_HELP = "Heard frames by what the iGate did with them";

}  // namespace

SinkSetup igate_sink(const RunContext& run) {
  const Cli& cli = run.cli;
  if (!cli.igate) return std::nullopt;
  run.services.igate.on = true;
  auto client =
      std::shared_ptr<AprsIsClient>(start_aprs_is(run.loop, run.console, run.metrics,
                                                  AprsIsLogin{.host = cli.igate->host,
                                                              .port = cli.igate->port,
                                                              .call = *cli.my_call,
                                                              .passcode = run.igate_passcode},
                                                  run.services.igate.logged_in));
  double& sent = metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"sent\"");
  double& not_gated =
      metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"not_gated\"");
  double& dropped =
      metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"dropped\"");
  return Sink{
      .needs_ax25 = true,
      .on_frame =
          [c = client.get(), &sent, &not_gated, &dropped, call = *cli.my_call](const SinkFrame& f) {
            const std::optional<GateFrame> heard = gate_frame(f.ax25, f.record.data_kind == 'T');
            const std::optional<std::string> line = heard ? igate_line(*heard, call) : std::nullopt;
            if (!line) {
              not_gated += 1;
            } else if (aprs_is_send(*c, *line)) {
              sent += 1;
            } else {
              dropped += 1;
            }
          },
      .state = client};
}
