#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/event_loop.h"
#include "common/metrics.h"
#include "common/run_end.h"
#include "frame/frame_path.h"
#include "frame/json_events.h"
#include "frame/position.h"
#include "frame/positions.h"
#include "frame/sink.h"
#include "inputs/link.h"
#include "station/run_context.h"
#include "station/services.h"

/// Everything that lives for the whole run, owned by main: the shared state,
/// the services, the parts in the order they were set up and the link. The
/// parts and the link go in tear_down, before the loop.
struct RunState {
  const Cli& cli;
  Console& console;
  LastPositions last_positions;
  RandomSource random = seeded_random_source();
  ClockCache clock;
  EventLoop loop;                ///< every descriptor and timer of the run
  Metrics metrics;               ///< the run's counters and gauges, for the listener
  DataEventWriter event_writer;  ///< writes each frame's data event for the sinks
  Services services;
  RunEnding ending{.loop = loop};
  /// The APRS-IS passcode when the iGate is on; never printed.
  std::string igate_passcode;
  /// The MQTT broker's password, when there is one; never printed.
  std::optional<std::string> mqtt_password;
  std::vector<Sink> sinks;  ///< where each frame goes, in this order (see add_sink)
  /// What any of the sinks reads, so that no frame asks each sink again.
  SinkReads reads;
  std::unique_ptr<Link> link;    ///< the input, once started
  std::shared_ptr<void> replay;  ///< the replayed file, in place of the link
  ~RunState();
};

/// What the run hands each of its parts at set-up.
RunContext run_context(RunState& run);

/// The run's frame path, for a source of the run.
FramePath frame_path(RunState& run);

/// Adds `sink` after the run's sinks and keeps what they read up to date
/// (RunState.reads).
void add_sink(RunState& run, Sink sink);

/// Any of the run's sinks needs each frame's AX.25 bytes; asked once, when
/// the input is made.
bool sinks_need_ax25(const RunState& run);

/// Tells the run of a change of the link: the link service is brought up to
/// date, then each sink's on_link is called in sink order.
void tell_link(RunState& run, bool up);

/// Starts the replay of --replay as the run's input (start_replay); the
/// reason the file cannot be replayed otherwise.
std::expected<void, std::string> start_run_replay(RunState& run);

/// Makes the run's link around `source` and starts it.
void start_run_link(RunState& run, Source source);

/// Ends the run with `end` (the first end given stands) and stops the loop.
void end_run(RunState& run, RunEnd end);

/// Serves the run's loop until something ends the run: a fatal error, a stop
/// signal, or a standard output whose reader is gone when nothing else is
/// written anywhere (status 0). Each time the loop is about to wait, every
/// sink's before_sleep runs in sink order, then the console is flushed.
/// Returns how it ended.
RunEnd run_until_end(RunState& run);

/// Asks every sink to open its files anew (on_reopen), in sink order.
void tell_reopen(RunState& run);

/// Gives every sink its say at the orderly stop (on_stop), in sink order.
void say_stop(RunState& run);

/// Destroys the input (the link or the replay), then the sinks in reverse order of set-up, so that
/// each part's watches and timers go while the loop is still there.
/// Nothing when done before.
void tear_down(RunState& run);
