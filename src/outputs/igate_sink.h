#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// With --igate, the receive-only iGate: every heard frame the gating rules
/// let through goes to APRS-IS as one line (see igate_line), over a
/// connection of its own on the run's loop, logged in as --my-call with
/// run.igate_passcode. A line is sent only while logged in and verified;
/// otherwise it is dropped. Each line sent is shown as "[ig] {line}"
/// (terminal-safe, without its CR LF). The login, the q construct and the
/// beacon carry --my-call in upper case. With --my-lat and --my-lon the
/// station's position goes out as igate_beacon_line a minute after each
/// login and then every --igate-beacon minutes (never with 0; a default
/// beacon without a position is left off with one line saying so). Counts
/// each frame in
/// framescout_igate_lines_total{result="sent"|"not_gated"|"dropped"}.
/// None without --igate.
SinkSetup igate_sink(const RunContext& run);
