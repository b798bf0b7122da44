#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// How long an AGWPE connection may hear frames only on other channels
/// before the warning that names them, on the loop's clock.
inline constexpr int OTHER_CHANNELS_WAIT_MS = 60000;

/// Warnings on standard error about an input that hears nothing, each once
/// per occurrence:
///  - nothing heard on the watched channel for --quiet-warning minutes while
///    connected (told within an eighth of that after the time; again only
///    after a frame was heard); over KISS TCP the first one adds that an
///    AGWPE port sends nothing unless asked;
///  - in AGWPE mode, frames heard on other channels but none on the watched
///    one in the first OTHER_CHANNELS_WAIT_MS of a connection, naming them.
/// Frames the engine itself transmitted do not count as heard. Off in a
/// replay.
SinkSetup warning_sink(const RunContext& run);

/// The text for a number of minutes: at most two decimals, no trailing zeros.
std::string minutes_text(double minutes);
