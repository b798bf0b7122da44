#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "monitor/monitor_frame.h"
#include "report/positions.h"

/// The spot step for one frame: nothing unless frame_type is "UI" and
/// heardmap is set; a filtered source prints the filter line; otherwise the
/// spot is posted and its outcome printed.
void spot_step(const Cli& cli, const MonitorFrame& frame, const PositionTexts& position);

/// True when an entry of `filter` equals `call_from` byte for byte.
bool is_filtered(const std::vector<std::string>& filter, const std::string& call_from);
