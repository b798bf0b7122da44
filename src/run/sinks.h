#pragma once

#include <expected>
#include <string>

#include "run/run.h"

/// Sets up the run's sinks from its options, in the order frames reach them:
/// the console first. Returns why a sink cannot start (its text and the
/// status the program then ends with).
std::expected<void, SinkError> set_up_sinks(RunState& run);
