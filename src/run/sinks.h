#pragma once

#include <expected>
#include <string>

#include "run/run.h"

/// Sets up the run's sinks from its options, in the order frames reach them:
/// the console first. Returns the error text of a sink that cannot start
/// (the program then ends with status 1).
std::expected<void, std::string> set_up_sinks(RunState& run);
