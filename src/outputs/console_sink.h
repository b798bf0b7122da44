#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// The console: the listing of every frame that passed the gates or, with
/// --debug, the dump of every record. Always on.
SinkSetup console_sink(const RunContext& run);
