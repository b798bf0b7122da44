#include "run/sinks.h"

#include "outputs/console_sink.h"
#include "outputs/http_sink.h"
#include "outputs/igate_sink.h"
#include "outputs/log_sink.h"
#include "outputs/mqtt_sink.h"
#include "outputs/notify_sink.h"
#include "outputs/pcap_sink.h"
#include "outputs/spot_sink.h"
#include "outputs/udp_sink.h"
#include "outputs/warning_sink.h"
#include "station/heard_sink.h"

namespace {

/// Every output of the program, in the order frames reach them.
constexpr SinkSetup (*const SINKS[])(const RunContext&) = {
    console_sink, spot_sink,    udp_sink,    igate_sink, heard_sink, mqtt_sink,
    metrics_sink, warning_sink, notify_sink, pcap_sink,  log_sink,
};

}  // namespace

std::expected<void, SinkError> set_up_sinks(RunState& run) {
  bool outside = false;
  const RunContext context = run_context(run);
  for (auto* set_up : SINKS) {
    SinkSetup sink = set_up(context);
    if (!sink) return std::unexpected(sink.error());
    if (!*sink) continue;
    outside = outside || (*sink)->outside;
    add_sink(run, std::move(**sink));
  }
  // With nothing but the listing, a reader gone from standard output ends
  // the run.
  run.console.end_when_out_gone = !outside;
  return {};
}
