#include "monitor/report.h"

#include "common/console.h"

std::string frame_report_text(const MonitorFrame& frame) {
  std::string text;
  text.reserve(64 + frame.text.size());
  text.append(frame.time_of_day);
  text.push_back(' ');
  text.append(terminal_safe(frame.call_from));
  text.push_back('>');
  text.append(terminal_safe(frame.path));
  text.append(" <");
  text.append(frame.frame_type);
  text.append(">\n");
  for (size_t i = 1; i < frame.lines.size(); ++i) {
    text.append(frame.lines[i]);
    text.push_back('\n');
  }
  return text;
}

void print_frame_report(const MonitorFrame& frame) {
  out_text(frame_report_text(frame));
}
