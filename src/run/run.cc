/*
 * Ties a run's input, sinks and event loop together through one shared RunState. Sinks are added
 * first, then a link or a replay is started; both report link changes through tell_link.
 * run_until_end turns the loop until an end is stored in run.ending. Callbacks made here hold a
 * reference to the run, so it must stay at one address until tear_down.
 */
#include "run/run.h"

#include <algorithm>

#include "inputs/replay_source.h"

RunState::~RunState() {
  // Sinks must go last to first, an order the vector's own destructor does not promise. After an
  // earlier tear_down this finds nothing left.
  tear_down(*this);
}

RunContext run_context(RunState& run) {
  return RunContext{.cli = run.cli,
                    .console = run.console,
                    .loop = run.loop,
                    .metrics = run.metrics,
                    .clock = run.clock,
                    .services = run.services,
                    .ending = run.ending,
                    .igate_passcode = run.igate_passcode,
                    .mqtt_password = run.mqtt_password};
}

FramePath frame_path(RunState& run) {
  return FramePath{.cli = run.cli,
                   .console = run.console,
                   .clock = run.clock,
                   .random = run.random,
                   .last_positions = run.last_positions,
                   .event_writer = run.event_writer,
                   .sinks = run.sinks,
                   .reads = run.reads,
                   .frames_heard = run.services.frames_heard};
}

void end_run(RunState& run, RunEnd end) {
  end_run(run.ending, std::move(end));
}

RunEnd run_until_end(RunState& run) {
  // What the sinks hold and what the run has printed go out whenever the loop
  // is about to wait; a reader of standard output found gone then ends a run
  // that asked for it.
  loop_before_sleep(run.loop, [&run] {
    for (const Sink& sink : run.sinks) {
      if (sink.before_sleep) sink.before_sleep();
    }
    console_flush(run.console);
    if (run.console.out_gone) end_run(run, RunEnd{.status = 0});
  });
  // An end given before the first turn means the loop never runs. If a turn sets an end and also
  // reports nothing left, the end already set stands.
  while (!run.ending.end) {
    if (!loop_turn(run.loop)) end_run(run, RunEnd{.error = "nothing left to wait for"});
  }
  return *run.ending.end;
}

void add_sink(RunState& run, Sink sink) {
  // Flags only ever turn on, so one interested sink is enough: reads_events alone makes texts
  // true. They are read before the sink is moved from.
  run.reads.texts =
      run.reads.texts || sink.reads_positions || sink.reads_last_position || sink.reads_events;
  run.reads.frame_position = run.reads.frame_position || sink.reads_frame_position;
  run.sinks.push_back(std::move(sink));
}

bool sinks_need_ax25(const RunState& run) {
  return std::ranges::any_of(run.sinks, &Sink::needs_ax25);
}

void tell_link(RunState& run, bool up) {
  // The state changes first, so on_link sees the new value. Only ups are counted: up, down, up
  // adds two connects.
  run.services.link.up = up;
  if (up) ++run.services.link.connects;
  for (const Sink& sink : run.sinks) {
    if (sink.on_link) sink.on_link(up);
  }
}

void start_run_link(RunState& run, Source source) {
  run.link = std::make_unique<Link>(Link{.loop = run.loop,
                                         .console = run.console,
                                         .ending = run.ending,
                                         .source = std::move(source),
                                         .told = [&run](bool up) { tell_link(run, up); }});
  start_link(*run.link);
}

std::expected<void, std::string> start_run_replay(RunState& run) {
  auto replay =
      start_replay(run_context(run), frame_path(run), [&run](bool up) { tell_link(run, up); });
  if (!replay) return std::unexpected(replay.error());
  run.replay = std::move(*replay);
  return {};
}

void tell_reopen(RunState& run) {
  for (const Sink& sink : run.sinks) {
    if (sink.on_reopen) sink.on_reopen();
  }
}

void say_stop(RunState& run) {
  for (const Sink& sink : run.sinks) {
    if (sink.on_stop) sink.on_stop();
  }
}

void tear_down(RunState& run) {
  // The input goes first, so that no frame arrives for a sink already destroyed.
  run.link.reset();
  run.replay.reset();
  while (!run.sinks.empty()) run.sinks.pop_back();
}
