#pragma once

#include <optional>
#include <string>

#include "common/event_loop.h"

/// How the run ends: the exit status, the text of a fatal error for
/// "Error: {}" when there is one, or the stop signal (TERM or INT) that the
/// program ends by once it has stopped in order.
struct RunEnd {
  int status = 1;
  std::optional<std::string> error;
  int signal = 0;
  /// The input came to its end (a replayed file): the run stops in order, as
  /// at a stop signal, every sink having its say.
  bool in_order = false;
};

/// Where any part of the run ends it: the loop that stops, and the end once
/// one was given.
struct RunEnding {
  EventLoop& loop;
  std::optional<RunEnd> end;  ///< set once the run must end
};

/// Ends the run with `end` (the first end given stands) and stops the loop.
void end_run(RunEnding& ending, RunEnd end);
