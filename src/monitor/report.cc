#include "monitor/report.h"

#include <cstring>

#include "common/byte_scan.h"
#include "common/console.h"

std::string frame_report_text(const MonitorFrame& frame) {
  std::string text;
  append_frame_report(frame, text);
  return text;
}

void append_frame_report(const MonitorFrame& frame, std::string& text) {
  auto is_clean = [](std::string_view t) {
    return terminal_clean_run(t.data(), t.size()) == t.size();
  };
  if (!is_clean(frame.call_from) || !is_clean(frame.path)) {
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
    return;
  }
  // The usual case: every piece goes in as it stands, so the report is sized
  // once and its pieces copied in.
  size_t size = frame.time_of_day.size() + frame.call_from.size() + frame.path.size() +
                frame.frame_type.size() + 6;
  for (size_t i = 1; i < frame.lines.size(); ++i) size += frame.lines[i].size() + 1;
  const size_t start = text.size();
  text.resize(start + size);
  char* out = text.data() + start;
  auto put = [&](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  };
  put(frame.time_of_day);
  *out++ = ' ';
  put(frame.call_from);
  *out++ = '>';
  put(frame.path);
  put(" <");
  put(frame.frame_type);
  put(">\n");
  for (size_t i = 1; i < frame.lines.size(); ++i) {
    put(frame.lines[i]);
    *out++ = '\n';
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
