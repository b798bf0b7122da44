#include "frame/listing.h"

#include <cassert>
#include <charconv>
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

// Appends `line` through terminal_safe, except its TABs, which the listing
// keeps as the ASCII text has them.
void append_safe_line(std::string& text, std::string_view line) {
  for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
    append_terminal_safe(text, line.substr(0, tab));
    text.push_back('\t');
    line.remove_prefix(tab + 1);
  }
  append_terminal_safe(text, line);
}

}  // namespace

void append_frame_report(const MonitorFrame& frame, std::string& text, bool with_channel) {
  // "[{channel}] ", or nothing.
  char tag_text[16];
  std::string_view tag;
  if (with_channel) {
    tag_text[0] = '[';
    char* end = std::to_chars(tag_text + 1, tag_text + sizeof tag_text - 2, frame.channel).ptr;
    *end++ = ']';
    *end++ = ' ';
    tag = std::string_view(tag_text, static_cast<std::size_t>(end - tag_text));
  }
  if (!frame.plain_calls) {
    text.append(frame.time_of_day);
    text.push_back(' ');
    text.append(tag);
    append_terminal_safe(text, frame.call_from);
    text.push_back('>');
    append_terminal_safe(text, frame.path);
  }
  // The rest of the first line and the information lines, sized first and
  // copied in place: the usual listing is a few short pieces.
  std::size_t size = frame.plain_calls ? frame.time_of_day.size() + 1 + tag.size() +
                                             frame.call_from.size() + 1 + frame.path.size()
                                       : 0;
  size += 2 + frame.frame_type.size() + 2;
  if (frame.plain_text)
    for (std::size_t i = 1; i < frame.lines.size(); ++i) size += frame.lines[i].size() + 1;
  const std::size_t start = text.size();
  text.resize_and_overwrite(start + size, [&](char* buffer, std::size_t) {
    char* out = buffer + start;
    if (frame.plain_calls) {
      put(out, frame.time_of_day);
      *out++ = ' ';
      put(out, tag);
      put(out, frame.call_from);
      *out++ = '>';
      put(out, frame.path);
    }
    put(out, " <");
    put(out, frame.frame_type);
    put(out, ">\n");
    if (frame.plain_text) {
      for (std::size_t i = 1; i < frame.lines.size(); ++i) {
        put(out, frame.lines[i]);
        *out++ = '\n';
      }
    }
    const auto written = static_cast<std::size_t>(out - buffer);
    // Fewer bytes sized than written would have run past the buffer.
    assert(written == start + size);
    return written;
  });
  if (frame.plain_text) return;
  for (std::size_t i = 1; i < frame.lines.size(); ++i) {
    append_safe_line(text, frame.lines[i]);
    text.push_back('\n');
  }
}
