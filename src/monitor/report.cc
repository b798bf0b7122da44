#include "monitor/report.h"

#include "common/console.h"
#include "common/terminal_safe.h"

std::string frame_report_text(const MonitorFrame& frame) {
  std::string text;
  append_frame_report(frame, text);
  return text;
}

void append_frame_report(const MonitorFrame& frame, std::string& text) {
  text.append(frame.time_of_day);
  text.push_back(' ');
  append_terminal_safe(text, frame.call_from);
  text.push_back('>');
  append_terminal_safe(text, frame.path);
  text.append(" <");
  text.append(frame.frame_type);
  text.append(">\n");
  for (size_t i = 1; i < frame.lines.size(); ++i) {
    text.append(frame.lines[i]);
    text.push_back('\n');
  }
}

void print_frame_report(const MonitorFrame& frame) {
  // One buffer serves every report; only an unusually long one gives its
  // memory back.
  static constexpr size_t KEPT_CAPACITY = 64 * 1024;
  static std::string text;
  text.clear();
  append_frame_report(frame, text);
  out_text(text);
  if (text.capacity() > KEPT_CAPACITY) std::string().swap(text);
}
