#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// The JSON events over UDP to --uip:--uport, unless --uport is 55555: sends
/// the status event at once, then each frame's data event. Returns the error
/// text when the status event cannot be sent. A socket that cannot be opened
/// for a data event ends the run with status 101.
SinkSetup udp_sink(const RunContext& run);
