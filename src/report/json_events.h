#pragma once

#include <cstdint>
#include <string>

#include "cli/cli.h"
#include "monitor/monitor_frame.h"
#include "report/positions.h"

/// Whole seconds since 1970-01-01T00:00:00Z by the system clock, fraction
/// dropped.
int64_t unix_seconds_now();

/// The start-up status datagram: {"text":"UDP client connected",
/// "timestamp":N,"type":"status"}, compact.
std::string status_event_json(int64_t timestamp);

/// The twelve-key data datagram of one frame, compact with sorted keys.
/// Option coordinates are numbers (45 as 45.0), null when absent or not
/// finite; the station position goes out as the given texts. Never throws:
/// invalid UTF-8 in any text is replaced by U+FFFD.
std::string data_event_json(const Cli& cli, const MonitorFrame& frame,
                            const PositionTexts& position, int64_t timestamp);

/// The thirteen-key spot body of one frame, encoded like data_event_json.
std::string spot_report_json(const Cli& cli, const MonitorFrame& frame,
                             const PositionTexts& position, int64_t time);
