#include "common/run_end.h"

void end_run(RunEnding& ending, RunEnd end) {
  if (!ending.end) ending.end = std::move(end);
  loop_stop(ending.loop);
}
