#include "outputs/notify_sink.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "station/run_metrics.h"

namespace {

struct NotifyState {
  bool up = false;
  bool ready = false;  ///< READY=1 went out
};

std::string count_text(double count, std::string_view one, std::string_view many) {
  const auto whole = static_cast<uint64_t>(count);
  return std::to_string(whole) + " " + std::string(whole == 1 ? one : many);
}

constexpr std::string_view IGATE_UP = "framescout_igate_up";

void send_status(RunState& run, const NotifyState& state, std::string_view head = {}) {
  refresh_metrics(run);
  const double stations = run.heard_json ? metric_sum(run.metrics, STATIONS_HEARD) : -1;
  const std::string message =
      std::string(head) + "STATUS=" +
      status_text(state.up, metric_sum(run.metrics, FRAMES_TOTAL), stations,
                  run.cli.igate ? std::optional<bool>(metric_sum(run.metrics, IGATE_UP) > 0)
                                : std::nullopt);
  sd_notify(0, message.c_str());
}

void status_every_interval(RunState& run, std::shared_ptr<NotifyState> state) {
  loop_after(run.loop, STATUS_INTERVAL_MS, [&run, state] {
    send_status(run, *state);
    status_every_interval(run, state);
  });
}

void watchdog_every_interval(RunState& run, uint64_t interval_ms) {
  loop_after(run.loop, static_cast<int64_t>(interval_ms), [&run, interval_ms] {
    sd_notify(0, "WATCHDOG=1");
    watchdog_every_interval(run, interval_ms);
  });
}

}  // namespace

bool notify_wanted() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

std::string status_text(bool up, double frames, double stations, std::optional<bool> igate) {
  std::string text = up ? "Connected" : "Not connected (connecting)";
  text += ", " + count_text(frames, "frame", "frames") + " heard";
  if (stations >= 0)
    text += ", " + count_text(stations, "station", "stations") + " in the last hour";
  if (igate) text += *igate ? ", iGate logged in" : ", iGate not logged in";
  return text;
}

SinkSetup notify_sink(RunState& run) {
  if (!notify_wanted()) return std::nullopt;
  auto state = std::make_shared<NotifyState>();
  run.link_watchers.push_back([&run, state](bool up) {
    state->up = up;
    if (state->ready) send_status(run, *state);
  });
  loop_after(run.loop, 0, [&run, state] {
    state->ready = true;
    send_status(run, *state, "READY=1\n");
  });
  status_every_interval(run, state);
  uint64_t watchdog_us = 0;
  if (sd_watchdog_enabled(0, &watchdog_us) > 0) {
    // Pings at half the interval, so one late turn of the loop is not fatal.
    watchdog_every_interval(run, std::max<uint64_t>(watchdog_us / 2000, 1));
  }
  return Sink{.outside = false, .on_stop = [] { sd_notify(0, "STOPPING=1"); }};
}
