#pragma once

#include <expected>
#include <optional>
#include <string>

#include "frame/sink.h"
#include "station/run_context.h"

/// The events to the MQTT broker of --mqtt, when given: each data event on
/// {prefix}/events, a station's new position on {prefix}/stations/{call},
/// the monitor's status on {prefix}/status. Returns the error text when the
/// password file cannot be read or the MQTT library cannot start.
SinkSetup mqtt_sink(const RunContext& run);

/// The broker password: the first line of --mqtt-password-file, else of
/// `credentials_directory`/mqtt-password when that file exists, else none.
/// A password file named on the command line that cannot be read is an
/// error; the password itself never appears in the error text.
std::expected<std::optional<std::string>, std::string> mqtt_password(
    const Cli& cli, const char* credentials_directory);
