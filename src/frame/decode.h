#pragma once

#include <string_view>

#include "cli/cli.h"
#include "frame/monitor_frame.h"
#include "wire/agwpe_frame.h"

/// Decodes `frame` into `mf` through the frame gates, in order: a frame on a
/// channel not watched, or to a NODES destination
/// (any case, also inside a longer destination), is dropped before its text reaches the link
/// buffers; an XID frame, or with ui_only any frame that is not UI, is dropped after its text fed
/// its link's pending text. False for a dropped frame (then `mf` holds whatever was decoded so
/// far). `mf`'s views point into `frame`, `state` and `time_of_day`.
bool decode_frame(const AgwpeFrame& frame, const Cli& cli, std::string_view time_of_day,
                  MonitorState& state, MonitorFrame& mf);
