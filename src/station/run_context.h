#pragma once

#include <optional>
#include <string>

#include "cli/cli.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/event_loop.h"
#include "common/metrics.h"
#include "common/run_end.h"
#include "station/services.h"

/// What every part of the run (its input and each sink) is handed at
/// set-up; all of it owned by the run and outliving the parts.
struct RunContext {
  const Cli& cli;
  Console& console;
  EventLoop& loop;
  Metrics& metrics;  ///< written for the listener, never read back
  const ClockCache& clock;
  Services& services;
  RunEnding& ending;
  /// The APRS-IS passcode when the iGate is on; never printed.
  const std::string& igate_passcode;
  /// The MQTT broker's password, when there is one; never printed.
  const std::optional<std::string>& mqtt_password;
};
