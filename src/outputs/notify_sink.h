#pragma once

#include <optional>

#include "frame/sink.h"
#include "station/run_context.h"

/// How often the status line the service manager shows is brought up to date.
inline constexpr int STATUS_INTERVAL_MS = 5000;

/// The service manager listens for the program's state (NOTIFY_SOCKET is set).
bool notify_wanted();

/// Tells the service manager (sd_notify) the run's state, when it listens:
/// READY=1 at the first turn of the loop (everything set up, the input
/// connected or being connected to) with a STATUS= line of the link's state,
/// the frames heard and, with the heard list on, the stations heard in the
/// last hour; that line again every STATUS_INTERVAL_MS and, once ready, at
/// each change of the link; WATCHDOG=1 at half the interval the manager asks for
/// (WATCHDOG_USEC); STOPPING=1 at the orderly stop.
SinkSetup notify_sink(const RunContext& run);

/// The STATUS= text for a link that is `up` or not, `frames` heard and, when
/// `stations` is not negative, that many stations heard in the last hour,
/// and with `igate`, whether the iGate is logged in to APRS-IS.
std::string status_text(bool up, double frames, double stations, std::optional<bool> igate = {});
