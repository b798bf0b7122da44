#include "common/console.h"

#include "common/byte_scan.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Writes all of `text` to `fd`, continuing partial writes and retrying after
// a signal. A descriptor inherited in non-blocking mode is waited on until it
// takes more, as a blocking one would be. Any other error drops the rest: a
// console that cannot be written must not stop the program, and retrying
// would only spin.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return;
    }
    if (n == 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void out_line(Console& console, std::string_view line) {
  console.pending.append(line);
  console.pending.push_back('\n');
  if (console.pending.size() > CONSOLE_HOLD_LIMIT) console_flush(console);
}

void out_text(Console& console, std::string_view text) {
  console.pending.append(text);
  if (console.pending.size() > CONSOLE_HOLD_LIMIT) console_flush(console);
}

void console_flush(Console& console) {
  if (console.pending.empty()) return;
  write_all(console.out_fd, console.pending);
  console.pending.clear();
  // A burst can leave a large buffer behind; the usual one stays.
  if (console.pending.capacity() > 4 * CONSOLE_HOLD_LIMIT) std::string().swap(console.pending);
}

void err_line(Console& console, std::string_view line) {
  console_flush(console);
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  write_all(console.err_fd, buf);
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  append_terminal_safe(out, text);
  return out;
}

void append_terminal_safe(std::string& out, std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  // Nearly every text is clean: copy it whole when no byte could start a
  // control character.
  if (terminal_clean_run(text.data(), text.size()) == text.size()) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out.append(REPLACEMENT);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F are encoded as C2 80..C2 9F.
      out.append(REPLACEMENT);
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}
