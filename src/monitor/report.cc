#include "monitor/report.h"

#include "common/console.h"
#include "common/terminal_safe.h"

void append_frame_report(const MonitorFrame& frame, std::string& text) {
  text.append(frame.time_of_day);
  text.push_back(' ');
  if (frame.plain_calls) {
    text.append(frame.call_from);
    text.push_back('>');
    text.append(frame.path);
  } else {
    append_terminal_safe(text, frame.call_from);
    text.push_back('>');
    append_terminal_safe(text, frame.path);
  }
  text.append(" <");
  text.append(frame.frame_type);
  text.append(">\n");
  for (size_t i = 1; i < frame.lines.size(); ++i) {
    text.append(frame.lines[i]);
    text.push_back('\n');
  }
}
