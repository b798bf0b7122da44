#include "run/run.h"

void end_run(RunState& run, RunEnd end) {
  if (!run.end) run.end = std::move(end);
  loop_stop(run.loop);
}

RunEnd run_until_end(RunState& run) {
  // What the run has printed goes out whenever the loop is about to wait; a
  // reader of standard output found gone then ends a run that asked for it.
  loop_before_sleep(run.loop, [&run] {
    console_flush(run.console);
    if (run.console.out_gone) end_run(run, RunEnd{.status = 0});
  });
  while (!run.end) {
    if (!loop_turn(run.loop)) end_run(run, RunEnd{.error = "nothing left to wait for"});
  }
  return *run.end;
}

void refresh_metrics(RunState& run) {
  for (const auto& refresh : run.metrics_refresh) refresh();
}

void add_sink(RunState& run, Sink sink) {
  run.reads.texts = run.reads.texts || sink.reads_positions || sink.reads_events;
  run.reads.frame_position = run.reads.frame_position || sink.reads_frame_position;
  run.sinks.push_back(std::move(sink));
}
