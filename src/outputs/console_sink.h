#pragma once

#include "run/run.h"

/// The console: the listing of every frame that passed the gates or, with
/// --debug, the dump of every record. Always on.
SinkSetup console_sink(RunState& run);
