/*
 * Reports the run's state to the service manager through sd_notify. Timers on the run's loop send
 * the ready message, the periodic status and the watchdog pings, while the sink's callbacks send
 * link changes and the stop. They share one NotifyState, which the returned sink keeps alive.
 */
#include "outputs/notify_sink.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "station/services.h"

namespace {

// What the part keeps: whether READY=1 went out, and the owner of its timers.
struct NotifyState {
  RunContext run;
  LoopOwner owner;
  bool ready = false;
};

std::string count_text(double count, std::string_view one, std::string_view many) {
  // The fraction is cut off, so 1.9 reads as "1 frame"; a negative count must not get here.
  const auto whole = static_cast<uint64_t>(count);
  return std::to_string(whole) + " " + std::string(whole == 1 ? one : many);
}

void send_status(const RunContext& run, std::string_view head = {}) {
  const Services& services = run.services;
  // Stays negative without a heard list, which makes status_text leave the stations out.
  double stations = -1;
  if (services.heard) {
    const HeardCounts counts = stations_heard_recently(*services.heard, recent_clock(services));
    stations = static_cast<double>(counts.direct + counts.via);
  }
  // The head carries its own newline, so READY=1 and STATUS= travel as two lines of one message.
  const std::string message =
      std::string(head) + "STATUS=" +
      status_text(services.link.up, static_cast<double>(services.frames_heard), stations,
                  services.igate.on ? std::optional<bool>(services.igate.logged_in) : std::nullopt);
  sd_notify(0, message.c_str());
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

SinkSetup notify_sink(const RunContext& run) {
  if (!notify_wanted()) return std::nullopt;
  auto state = std::make_shared<NotifyState>(NotifyState{.run = run, .owner = LoopOwner(run.loop)});
  // The callbacks hold a bare pointer: a shared one inside the state's own timers could keep the
  // state alive through itself.
  NotifyState* s = state.get();
  loop_after(s->owner, 0, [s] {
    // Until this is set, on_link sends nothing, so a link change cannot send a status ahead of
    // READY=1.
    s->ready = true;
    send_status(s->run, "READY=1\n");
  });
  loop_every(s->owner, STATUS_INTERVAL_MS, [s] { send_status(s->run); });
  // Dividing microseconds by 2000 halves them and converts to milliseconds: 30000000 gives 15000.
  // Below 2000 the result would be 0, so it is raised to 1.
  uint64_t watchdog_us = 0;
  if (sd_watchdog_enabled(0, &watchdog_us) > 0) {
    // Pings at half the interval, so one late turn of the loop is not fatal.
    loop_every(s->owner, static_cast<int64_t>(std::max<uint64_t>(watchdog_us / 2000, 1)),
               [] { sd_notify(0, "WATCHDOG=1"); });
  }
  return Sink{.outside = false,
              .on_link =
                  [s](bool) {
                    if (s->ready) send_status(s->run);
                  },
              .on_stop = [] { sd_notify(0, "STOPPING=1"); },
              .state = state};
}
