#pragma once

#include <expected>
#include <string>

#include "cli/cli.h"

#include "frame/sink.h"
#include "station/run_context.h"

/// The spots, with --heardmap: each UI frame's spot is queued and posted on
/// the loop in frame order (a filtered source prints the filter line
/// instead); at the orderly stop, "Stopping: {} spots not sent" when any are
/// left.
SinkSetup spot_sink(const RunContext& run);

/// Where spots are posted: --heardmap-alt; else the first line of
/// --heardmap-alt-file, or without it of
/// `{credentials_directory}/heardmap-alt` when that file is there (systemd's
/// LoadCredential=); else the built-in endpoint. The error names the file
/// and what is wrong, never the URL.
std::expected<std::string, std::string> spot_target(const Cli& cli,
                                                    const char* credentials_directory);
