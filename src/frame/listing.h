#pragma once

#include <string>

#include "frame/monitor_frame.h"

/// Appends the console listing of one frame to `text`: "{time_of_day}
/// {call_from}>{path} <{frame_type}>" (with `with_channel`, "{time_of_day}
/// [{port}] {call_from}>{path} <{frame_type}>") and a line feed, then every
/// line after the first (the engine's own header line), each with a line
/// feed. The call sign and the path pass through terminal_safe; the lines are
/// printable already, and lines that may hold UTF-8 (not plain_text) pass
/// through terminal_safe too, but for their TABs, which stay as they are.
void append_frame_report(const MonitorFrame& frame, std::string& text, bool with_channel = false);
