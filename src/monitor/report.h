#pragma once

#include <string>

#include "monitor/monitor_frame.h"

/// The console listing of one frame: "{time_of_day} {call_from}>{path}
/// <{frame_type}>" and a line feed, then every line after the first (the
/// engine's own header line), each with a line feed. The call sign and the
/// path pass through terminal_safe; the lines are printable already.
std::string frame_report_text(const MonitorFrame& frame);

/// Appends frame_report_text of `frame` to `text`.
void append_frame_report(const MonitorFrame& frame, std::string& text);

/// Writes frame_report_text to standard output in one write.
void print_frame_report(const MonitorFrame& frame);
