#pragma once

#include "agwpe/frame.h"
#include "cli/cli.h"
#include "monitor/monitor_frame.h"
#include "report/positions.h"

/// Interprets one received frame: the gates (channel, NODES, XID, UI only),
/// the console report, the position step, the spot and the UDP data event,
/// in that order. Never reports an error to the caller.
void handle_frame(const AgwpeFrame& frame, const Cli& cli, LinkBuffers& link_buffers,
                  LastPositions& last_positions);
