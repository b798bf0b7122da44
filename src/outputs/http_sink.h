#pragma once

#include "run/run.h"
#include "run/sink.h"

/// Counts the frames that passed the gates (by channel and kind, with the
/// time of the last one) and the link's connections in the run's metrics,
/// when --metrics is given or the service manager listens (notify_wanted).
/// With --metrics it also serves, on the run's loop, GET /metrics (the
/// metrics as Prometheus text, refreshed first) and GET /heard.json (the
/// heard list, or 404 "heard list off" without one). An address it cannot
/// listen on is the set-up error.
SinkSetup metrics_sink(RunState& run);
