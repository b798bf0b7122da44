#pragma once

#include <expected>
#include <string>

#include "common/fd.h"
#include "run/run.h"

/// Takes TERM, INT and HUP off their default action and onto the run's loop:
/// TERM or INT ends the run (RunEnd.signal), to be finished by finish_run;
/// HUP asks every sink to open its files anew (tell_reopen).
/// Returns the descriptor the loop watches for them, or the error text.
std::expected<Fd, std::string> watch_stop_signals(RunState& run);

/// The end of the run: stops reading, flushes the console, gives every sink
/// its say at a stop by signal or in order (RunEnd::in_order), tears the parts down (tear_down),
/// then prints the fatal error when there is one. A run stopped by a signal ends by that signal
/// with its default action (so the exit status is what the signal alone would give); otherwise
/// returns the exit status.
int finish_run(RunState& run, const RunEnd& end);
