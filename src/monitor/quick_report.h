#pragma once

#include <string>
#include <string_view>

#include "agwpe/frame.h"
#include "cli/cli.h"
#include "monitor/monitor_frame.h"

/// What quick_report made of a frame.
enum class QuickOutcome {
  NOT_PLAIN,  ///< not a plain frame: nothing was done, the full path must handle it
  DROPPED,    ///< dropped by a gate: the frame gives no output of any kind
  DECODED,    ///< passed the gates: `report` and `text` are set
};

/// The steps of handle_frame up to the console report, in one pass and without
/// building a MonitorFrame, for a plain frame: no link has pending text, both
/// call signs are ASCII without control characters, and the data, up to any
/// NUL bytes that end it, is all printable (0x20..0x7E, TAB, LF, CR), at most
/// MAX_PENDING_TEXT bytes and ended by a line end. Such a frame leaves no text
/// pending, and the outcome is exactly what interpret_frame and
/// frame_report_text give for it: `report` gets the console report (empty in
/// debug mode), `text` views the frame's text (in its data, which must outlive
/// the view). Any other frame gives NOT_PLAIN with nothing done.
QuickOutcome quick_report(const AgwpeFrame& frame, const Cli& cli, const LinkBuffers& link_buffers,
                          std::string& report, std::string_view& text);
