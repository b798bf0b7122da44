#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/event_loop.h"
#include "common/metrics.h"
#include "frame/json_events.h"
#include "frame/position.h"
#include "frame/positions.h"
#include "run/sink.h"
#include "station/heard_list.h"

/// How the run ends: the exit status, the text of a fatal error for
/// "Error: {}" when there is one, or the stop signal (TERM or INT) that the
/// program ends by once it has stopped in order.
struct RunEnd {
  int status = 1;
  std::optional<std::string> error;
  int signal = 0;
};

/// Everything that lives for the whole run, owned by main and passed to the
/// steps that need it.
struct RunState {
  const Cli& cli;
  Console& console;
  LastPositions last_positions;
  HeardList heard;  ///< the stations heard, kept with --heard
  RandomSource random = seeded_random_source();
  ClockCache clock;
  EventLoop loop;                ///< every descriptor and timer of the run
  Metrics metrics;               ///< the run's counters and gauges
  DataEventWriter event_writer;  ///< writes each frame's data event for the sinks
  /// The APRS-IS passcode when the iGate is on; never printed.
  std::string igate_passcode;
  std::vector<Sink> sinks;  ///< where each frame goes, in this order (see add_sink)
  /// What any of the sinks reads, so that no frame asks each sink again.
  SinkReads reads;
  std::optional<RunEnd> end;  ///< set once the run must end
  /// Called before the metrics are read, to bring the gauges that are worked
  /// out rather than counted (queue lengths, stations heard) up to date.
  std::vector<std::function<void()>> metrics_refresh;
  /// Told of each change of the input's state: true once it is connected (or
  /// open) and read, false when that ends.
  std::vector<std::function<void(bool up)>> link_watchers;
  /// The heard list as JSON, set by the heard list's sink when it is on.
  std::function<std::string()> heard_json;
};

/// Adds `sink` after the run's sinks and keeps what they read up to date
/// (RunState.reads).
void add_sink(RunState& run, Sink sink);

/// Ends the run with `end` (the first end given stands) and stops the loop.
void end_run(RunState& run, RunEnd end);

/// Runs every metrics_refresh hook.
void refresh_metrics(RunState& run);

/// Serves the run's loop until something ends the run: a fatal error, a stop
/// signal, or a standard output whose reader is gone when nothing else is
/// written anywhere (status 0). Returns how it ended.
RunEnd run_until_end(RunState& run);
