#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// With --http (or its other name --metrics): counts the frames that passed
/// the gates (by channel and kind, with the time of the last one) in the
/// run's metrics and serves, on the run's loop, GET and HEAD only:
/// - / and its files: the page, built into the program;
/// - /metrics: the metrics as Prometheus text, the gauges worked out from
///   the services first (the link's state, the spots, the stations heard);
/// - /heard.json: the heard list (404 "heard list off" without one),
///   produced as the client reads it;
/// - /status.json: the link, the iGate, MQTT, the spots, the receiver's
///   place, version and uptime;
/// - /events: Server-Sent Events, each frame's data event ("frame"), each
///   heard-list change ("station", one station of /heard.json), each
///   station the full heard list forgot to make room ("gone", its call and
///   channel) and the status on each change of the link ("status").
/// Every answer carries the page's security headers. It must come after the
/// heard list's and the MQTT part, so that a station's change is seen with
/// its frame and MQTT's state outlives it. An
/// address it cannot listen on is the set-up error.
SinkSetup metrics_sink(const RunContext& run);
