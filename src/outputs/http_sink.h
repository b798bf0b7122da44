#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// With --metrics: counts the frames that passed the gates (by channel and
/// kind, with the time of the last one) in the run's metrics and serves, on
/// the run's loop, GET /metrics (the metrics as Prometheus text, the gauges
/// worked out from the services first: the link's state, the spots, the
/// stations heard) and GET /heard.json (the heard list, or 404 "heard list
/// off" without one). An address it cannot listen on is the set-up error.
SinkSetup metrics_sink(const RunContext& run);
