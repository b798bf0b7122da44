#include "outputs/igate_sink.h"

#include <cctype>
#include <memory>

#include "common/terminal_safe.h"
#include "outputs/aprs_is.h"
#include "outputs/igate_beacon.h"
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

constexpr int64_t MINUTE_MS = 60000;

// The iGate: its connection, and its beacon's timer on an owner of its own.
struct Igate {
  std::unique_ptr<AprsIsClient> client;
  Console& console;
  LoopOwner owner;
  std::string beacon;  ///< the beacon's line; empty when the beacon is off
  int64_t beacon_period_ms = 0;
  uint64_t beacon_timer = 0;
};

// Hands `line` to the server and shows it; false when it was dropped.
bool send_line(Igate& igate, std::string_view line) {
  if (!aprs_is_send(*igate.client, line)) return false;
  line.remove_suffix(2);  // CR LF
  out_line(igate.console, "[ig] " + terminal_safe(line));
  return true;
}

// A minute after each login the first beacon, then one every period.
void arm_beacon(Igate& igate) {
  loop_cancel(*igate.owner.loop, igate.beacon_timer);
  igate.beacon_timer = loop_after(igate.owner, MINUTE_MS, [&igate] {
    send_line(igate, igate.beacon);
    igate.beacon_timer = loop_every(igate.owner, igate.beacon_period_ms,
                                    [&igate] { send_line(igate, igate.beacon); });
  });
}

// The beacon's line, or empty when it is off; a default beacon without a
// position is left off, with a line saying so.
std::string beacon_line(const RunContext& run, std::string_view call) {
  const Cli& cli = run.cli;
  if (cli.igate_beacon_minutes == 0) return "";
  if (!has_position(cli)) {
    out_line(run.console, "APRS-IS: no beacon: it needs --my-lat and --my-lon");
    return "";
  }
  return igate_beacon_line(call, *cli.my_lat, *cli.my_lon, cli.igate_comment);
}

std::string upper_case(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace

SinkSetup igate_sink(const RunContext& run) {
  const Cli& cli = run.cli;
  if (!cli.igate) return std::nullopt;
  run.services.igate.on = true;
  const std::string call = upper_case(*cli.my_call);
  auto igate = std::make_shared<Igate>(
      Igate{.client = start_aprs_is(run.loop, run.console, run.metrics,
                                    AprsIsLogin{.host = cli.igate->host,
                                                .port = cli.igate->port,
                                                .call = call,
                                                .passcode = run.igate_passcode},
                                    run.services.igate.logged_in),
            .console = run.console,
            .owner = LoopOwner(run.loop),
            .beacon = beacon_line(run, call),
            .beacon_period_ms = cli.igate_beacon_minutes * MINUTE_MS});
  if (!igate->beacon.empty()) igate->client->on_login = [i = igate.get()] { arm_beacon(*i); };
  double& sent = metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"sent\"");
  double& not_gated =
      metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"not_gated\"");
  double& dropped =
      metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"dropped\"");
  return Sink{
      .needs_ax25 = true,
      .on_frame =
          [i = igate.get(), &sent, &not_gated, &dropped, call](const SinkFrame& f) {
            const std::optional<GateFrame> heard = gate_frame(f.ax25, f.record.data_kind == 'T');
            const std::optional<std::string> line = heard ? igate_line(*heard, call) : std::nullopt;
            if (!line) {
              not_gated += 1;
            } else if (send_line(*i, *line)) {
              sent += 1;
            } else {
              dropped += 1;
            }
          },
      .state = igate};
}
