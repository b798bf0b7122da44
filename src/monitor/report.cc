#include "monitor/report.h"

#include <cassert>
#include <cstring>

#include "common/terminal_safe.h"

namespace {

// Copies `piece` to `out` and moves `out` past it.
void put(char*& out, std::string_view piece) {
  // An empty view may hold no pointer at all, which memcpy must not get.
  if (piece.empty()) return;
  std::memcpy(out, piece.data(), piece.size());
  out += piece.size();
}

}  // namespace

void append_frame_report(const MonitorFrame& frame, std::string& text) {
  if (!frame.plain_calls) {
    text.append(frame.time_of_day);
    text.push_back(' ');
    append_terminal_safe(text, frame.call_from);
    text.push_back('>');
    append_terminal_safe(text, frame.path);
  }
  // The rest of the first line and the information lines, sized first and
  // copied in place: the usual listing is a few short pieces.
  std::size_t size = frame.plain_calls ? frame.time_of_day.size() + 1 + frame.call_from.size() + 1 +
                                             frame.path.size()
                                       : 0;
  size += 2 + frame.frame_type.size() + 2;
  for (std::size_t i = 1; i < frame.lines.size(); ++i) size += frame.lines[i].size() + 1;
  const std::size_t start = text.size();
  text.resize_and_overwrite(start + size, [&](char* buffer, std::size_t) {
    char* out = buffer + start;
    if (frame.plain_calls) {
      put(out, frame.time_of_day);
      *out++ = ' ';
      put(out, frame.call_from);
      *out++ = '>';
      put(out, frame.path);
    }
    put(out, " <");
    put(out, frame.frame_type);
    put(out, ">\n");
    for (std::size_t i = 1; i < frame.lines.size(); ++i) {
      put(out, frame.lines[i]);
      *out++ = '\n';
    }
    const auto written = static_cast<std::size_t>(out - buffer);
    // Fewer bytes sized than written would have run past the buffer.
    assert(written == start + size);
    return written;
  });
}
