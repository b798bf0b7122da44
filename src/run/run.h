#pragma once

#include "cli/cli.h"
#include "common/clock.h"
#include "common/console.h"
#include "monitor/position.h"
#include "report/json_events.h"
#include "report/positions.h"
#include "report/spot.h"

/// Everything that lives for the whole run, owned by main and passed to the
/// steps that need it.
struct RunState {
  const Cli& cli;
  Console& console;
  LastPositions last_positions;
  RandomSource random = seeded_random_source();
  ClockCache clock;
  TrustStore trust;        ///< the certificates spots verify servers against
  DataEventWriter events;  ///< the memory data events are written with
};
