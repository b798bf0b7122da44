/*
 * Offers each frame to the iGate rules and sends the resulting line to an APRS-IS server. The path
 * is rebuilt from the raw AX.25 address bytes, not taken from the decoded text. Each frame adds
 * one to exactly one of three counters: sent, not gated or dropped. Without the igate option no
 * client is started and there is no sink.
 */
#include "run/igate_sink.h"

#include <memory>

#include "report/aprs_is.h"
#include "report/igate_rules.h"

namespace {

constexpr uint8_t AX25_UI = 0x03;
constexpr uint8_t AX25_POLL = 0x10;
constexpr std::size_t ADDRESS_LEN = 7;

// "CALL" or "CALL-SSID" of the AX.25 address at `at`.
std::string address_text(std::span<const uint8_t> address) {
  std::string call;
  for (std::size_t i = 0; i < 6; ++i) {
    const char ch = static_cast<char>(address[i] >> 1);
    if (ch != ' ') call += ch;
  }
  // The SSID sits in bits 1 to 4: 0x72 >> 1 is 0x39, and its low four bits give 9, so "-9". Zero
  // adds no suffix.
  const int ssid = (address[6] >> 1) & 0x0F;
  if (ssid != 0) call += "-" + std::to_string(ssid);
  return call;
}

// The frame as the gate sees it, its path in TNC2 form from the address
// bits; none when `ax25` holds no whole address field and control byte.
std::optional<HeardFrame> heard_frame(std::span<const uint8_t> ax25, bool transmitted) {
  std::size_t count = 0;
  while (true) {
    // The size is checked before each address is read, so empty input or a field that never ends
    // gives none instead of a read past the end.
    if (ax25.size() < (count + 1) * ADDRESS_LEN) return std::nullopt;
    ++count;
    if ((ax25[count * ADDRESS_LEN - 1] & 1) != 0) break;
  }
  // Destination and source are required, with at most eight hops after them.
  if (count < 2 || count > 10) return std::nullopt;
  const std::size_t control_at = count * ADDRESS_LEN;
  if (ax25.size() <= control_at) return std::nullopt;
  // Masking the poll bit makes 0x13 count as UI just like 0x03. On the air the destination comes
  // first and the source second.
  HeardFrame heard{.transmitted = transmitted,
                   .ui = (ax25[control_at] & ~AX25_POLL) == AX25_UI,
                   .header = {.source = address_text(ax25.subspan(ADDRESS_LEN)),
                              .destination = address_text(ax25.subspan(0))}};
  std::size_t last_repeated = 0;
  for (std::size_t i = 2; i < count; ++i) {
    const auto address = ax25.subspan(i * ADDRESS_LEN, ADDRESS_LEN);
    heard.header.hops.push_back(address_text(address));
    // Holds the hop's position counted from one, so that zero can mean none. If the first two of
    // three hops have repeated, only the second gets the '*'.
    if ((address[6] & 0x80) != 0) last_repeated = heard.header.hops.size();
  }
  if (last_repeated > 0) heard.header.hops[last_repeated - 1] += '*';
  if (heard.ui && ax25.size() > control_at + 1) {
    heard.pid = ax25[control_at + 1];
    heard.info = ax25.subspan(control_at + 2);
  }
  return heard;
}

constexpr std::string_view LINES = "framescout_igate_lines_total";
constexpr std::string_view LINES_HELP = "Heard frames by what the iGate did with them";

}  // namespace

SinkSetup igate_sink(RunState& run) {
  const Cli& cli = run.cli;
  if (!cli.igate) return std::nullopt;
  auto client =
      std::shared_ptr<AprsIsClient>(start_aprs_is(run.loop, run.console, run.metrics,
                                                  AprsIsLogin{.host = cli.igate->host,
                                                              .port = cli.igate->port,
                                                              .call = *cli.my_call,
                                                              .passcode = run.igate_passcode}));
  // The sink keeps references to these counters, so they must stay at the same address for as long
  // as it can be called.
  double& sent = metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"sent\"");
  double& not_gated =
      metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"not_gated\"");
  double& dropped =
      metric(run.metrics, LINES, LINES_HELP, MetricType::COUNTER, "result=\"dropped\"");
  return Sink{
      .on_frame = [client, &sent, &not_gated, &dropped, call = *cli.my_call](const SinkFrame& f) {
        // A frame whose header cannot be read has no line either, and so counts as not gated.
        const std::optional<HeardFrame> heard = heard_frame(f.ax25, f.record.data_kind == 'T');
        const std::optional<std::string> line = heard ? igate_line(*heard, call) : std::nullopt;
        if (!line) {
          not_gated += 1;
        } else if (aprs_is_send(*client, *line)) {
          sent += 1;
        } else {
          dropped += 1;
        }
      }};
}
