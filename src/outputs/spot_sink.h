#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// The spots, with --heardmap: each UI frame's spot is queued and posted on
/// the loop in frame order (a filtered source prints the filter line
/// instead); at the orderly stop, "Stopping: {} spots not sent" when any are
/// left.
SinkSetup spot_sink(const RunContext& run);
