#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/console.h"
#include "monitor/monitor_frame.h"
#include "report/positions.h"

/// The spot step for one frame: nothing unless frame_type is "UI" and
/// heardmap is set; a filtered source prints the filter line; otherwise the
/// spot is posted and its outcome printed.
void spot_step(const Cli& cli, const MonitorFrame& frame, const PositionTexts& position,
               Console& console);

/// True when an entry of `filter` equals `call_from` byte for byte.
bool is_filtered(const std::vector<std::string>& filter, std::string_view call_from);

/// Where spots are posted: heardmap_alt verbatim when given, else the
/// built-in default endpoint.
std::string spot_url(const Cli& cli);

/// "Filter " + the list as ["a", "b"] (quote and backslash escaped) +
/// " applied, not spotted".
std::string filter_line(const std::vector<std::string>& filter);

/// Posts the frame's spot with a fresh client (30 s limit for connect, send
/// and response head; body not read; http and https only, TLS verified), then
/// prints the sent line and a one-line "res = " outcome. Never fails.
void post_spot(const Cli& cli, const MonitorFrame& frame, const PositionTexts& position,
               Console& console);
