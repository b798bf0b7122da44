#pragma once

#include <optional>

#include "cli/cli.h"
#include "frame/position.h"
#include "frame/sink.h"
#include "station/run_context.h"

/// The heard list, with --heard FILE: every frame heard (not the engine's own
/// transmissions) is counted in the part's list, which it hands the run as
/// Services.heard; the list is read back from FILE at start and written to it
/// every 60 s when it changed, and at the orderly stop. A file that cannot be
/// read or parsed gives one warning and is kept as FILE.bad, and the run
/// starts with an empty list; a failed write gives a warning and leaves the
/// old file whole.
SinkSetup heard_sink(const RunContext& run);

/// Where distances in the heard list are measured from: --my-lat and
/// --my-lon, when both are given.
std::optional<Position> heard_home(const Cli& cli);
