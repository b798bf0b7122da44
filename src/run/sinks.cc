#include "run/sinks.h"

#include "run/console_sink.h"
#include "run/heard_sink.h"
#include "run/igate_sink.h"
#include "run/metrics_sink.h"
#include "run/mqtt_sink.h"
#include "run/notify_sink.h"
#include "run/spot_sink.h"
#include "run/udp_sink.h"
#include "run/warning_sink.h"

namespace {

/// Every output of the program, in the order frames reach them.
constexpr SinkSetup (*const SINKS[])(RunState&) = {
    console_sink, metrics_sink, spot_sink,    udp_sink,    igate_sink,
    heard_sink,   mqtt_sink,    warning_sink, notify_sink,
};

}  // namespace

std::expected<void, std::string> set_up_sinks(RunState& run) {
  bool outside = false;
  for (auto* set_up : SINKS) {
    SinkSetup sink = set_up(run);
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
