#pragma once

#include <optional>

#include "agwpe/frame.h"
#include "cli/cli.h"
#include "monitor/monitor_frame.h"
#include "report/positions.h"
#include "report/spot.h"

/// Steps up to the frame gates: decodes `frame` into a MonitorFrame and feeds
/// its text to the link's pending text. None for a frame on another channel or
/// to a NODES destination (link_buffers untouched), or for an XID frame or,
/// with ui_only, any frame that is not UI (link_buffers fed).
std::optional<MonitorFrame> interpret_frame(const AgwpeFrame& frame, const Cli& cli,
                                            LinkBuffers& link_buffers);

/// As interpret_frame, decoding into `mf` and reusing the memory of its texts,
/// except that `mf.call` and `mf.ssid` are left as they were (split_call_into
/// fills them); `key` holds the link key and `spare` the line strings kept for
/// reuse between calls. False where interpret_frame gives none (then `mf`
/// holds whatever was decoded so far).
bool interpret_frame_into(const AgwpeFrame& frame, const Cli& cli, LinkBuffers& link_buffers,
                          MonitorFrame& mf, std::string& key, std::vector<std::string>& spare);

/// Fills `mf.call` and `mf.ssid` from `mf.call_from` (see split_call).
void split_call_into(MonitorFrame& mf);

/// Interprets one received frame: the gates (channel, NODES, XID, UI only),
/// the console report, the position step, the spot and the UDP data event,
/// in that order; spots verify TLS servers against `trust`. Never reports an
/// error to the caller.
void handle_frame(const AgwpeFrame& frame, const Cli& cli, LinkBuffers& link_buffers,
                  LastPositions& last_positions, TrustStore& trust);
