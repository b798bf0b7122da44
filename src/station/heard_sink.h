#pragma once

#include <string>

#include "run/run.h"

/// The heard list, with --heard FILE: every frame heard (not the engine's own
/// transmissions) is counted in the run's list; the list is read back from
/// FILE at start and written to it every 60 s when it changed, and at the
/// orderly stop. A file that cannot be read or parsed gives one warning and
/// is kept as FILE.bad, and the run starts with an empty list; a failed
/// write gives a warning and leaves the old file whole.
SinkSetup heard_sink(RunState& run);

/// The run's heard list as JSON (see write_heard_json), with distances from
/// --my-lat and --my-lon when both are given.
std::string heard_json(const RunState& run);
