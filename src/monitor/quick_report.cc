#include "monitor/quick_report.h"

#include <array>
#include <cstring>

#include "common/byte_scan.h"
#include "common/clock.h"
#include "monitor/monitor_parse.h"

namespace {

// The text of a call-sign field (the bytes before its first NUL); false when
// a byte of it is not ASCII or is a control character, so that the text would
// need decoding or making terminal-safe.
bool plain_call(const std::array<uint8_t, 10>& field, std::string_view& call) {
  // The first byte that is a control character (NUL among them) or not ASCII
  // must be the NUL that ends the text, or there must be none.
  const std::size_t first = printable_ascii_run(field.data(), field.size());
  if (first < field.size() && field[first] != 0) return false;
  call = {reinterpret_cast<const char*>(field.data()), first};
  return true;
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}

// Copies `n` bytes. The pieces of a report are mostly short (times, call
// signs, frame types): up to 16 bytes they are moved as two overlapping
// fixed-size words, which the compiler does inline, rather than by a call.
void copy_bytes(char* out, const char* in, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n > 0 && n < 4) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  } else if (n > 16) {
    std::memcpy(out, in, n);
  }
}

// Most line ends a plain frame may have; a frame with more takes the full way.
constexpr std::size_t MAX_LINE_ENDS = 64;

// The non-empty lines of a text, from the offsets of its line ends.
struct LineCursor {
  std::string_view text;
  const uint32_t* ends;
  std::size_t count;
  std::size_t next_end = 0;
  std::size_t start = 0;

  // The next line; false when there is none.
  bool next(std::string_view& line) {
    while (next_end < count) {
      const std::size_t end = ends[next_end++];
      const std::size_t from = start;
      start = end + 1;
      if (end > from) {
        line = text.substr(from, end - from);
        return true;
      }
    }
    return false;
  }
};

// The via token of frame_path: after the first "Via " of `text`, up to the
// first space, TAB, LF, CR or '<'; false without "Via ".
bool via_token(std::string_view text, std::string_view& token) {
  std::size_t via = text.find("Via ");
  if (via == std::string_view::npos) return false;
  std::string_view rest = text.substr(via + 4);
  token = rest.substr(0, via_token_run(rest.data(), rest.size()));
  return true;
}

}  // namespace

QuickOutcome quick_report(const AgwpeFrame& frame, const Cli& cli, const LinkBuffers& link_buffers,
                          std::string& report, std::string_view& text) {
  if (frame.port != static_cast<int32_t>(cli.channel)) return QuickOutcome::DROPPED;
  // The engine ends its monitor text with a NUL, which the printable filter
  // drops; the text is the data before it.
  std::size_t size = frame.data.size();
  while (size > 0 && frame.data[size - 1] == 0) --size;
  if (!link_buffers.empty() || size == 0 || size > MAX_PENDING_TEXT) return QuickOutcome::NOT_PLAIN;
  const char* data = reinterpret_cast<const char*>(frame.data.data());
  if (!is_line_end(data[size - 1])) return QuickOutcome::NOT_PLAIN;
  // One pass finds every line end, and any byte that the printable filter
  // would drop, which makes the frame not plain.
  std::array<uint32_t, MAX_LINE_ENDS> ends;
  std::size_t end_count = 0;
  const bool printable = for_each_line_end_or_dropped(frame.data.data(), size, [&](std::size_t at) {
    if (!is_line_end(data[at]) || end_count == ends.size()) return false;
    ends[end_count++] = static_cast<uint32_t>(at);
    return true;
  });
  if (!printable) return QuickOutcome::NOT_PLAIN;
  std::string_view call_from;
  std::string_view call_to;
  if (!plain_call(frame.call_from, call_from) || !plain_call(frame.call_to, call_to)) {
    return QuickOutcome::NOT_PLAIN;
  }
  if (ascii_has_nodes(call_to)) return QuickOutcome::DROPPED;

  const std::string_view time_of_day = local_time_of_day();
  text = {data, size};
  LineCursor lines{text, ends.data(), end_count};
  std::string_view line;
  const bool has_lines = lines.next(line);
  const std::string frame_type = has_lines ? classify_header(line) : std::string();
  if (frame_type == "XID") return QuickOutcome::DROPPED;
  if (cli.ui_only && frame_type != "UI") return QuickOutcome::DROPPED;

  report.clear();
  if (cli.debug) return QuickOutcome::DECODED;
  std::string_view via;
  const bool has_via = via_token(text, via);
  // Every piece is at most the text long, and there are five pieces plus the
  // lines (themselves at most the text): written through a pointer into
  // memory sized once.
  const std::size_t bound = time_of_day.size() + call_from.size() + call_to.size() + 8 + 3 * size;
  report.resize_and_overwrite(bound, [&](char* buffer, std::size_t) {
    char* out = buffer;
    auto put = [&](std::string_view piece) {
      copy_bytes(out, piece.data(), piece.size());
      out += piece.size();
    };
    put(time_of_day);
    *out++ = ' ';
    put(call_from);
    *out++ = '>';
    put(call_to);
    if (has_via) {
      *out++ = ',';
      put(via);
    }
    put(" <");
    put(frame_type);
    put(">\n");
    while (lines.next(line)) {
      put(line);
      *out++ = '\n';
    }
    return static_cast<std::size_t>(out - buffer);
  });
  return QuickOutcome::DECODED;
}
