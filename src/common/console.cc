#include "common/console.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "common/utf8.h"
#include "common/write_all.h"

namespace {

// Journal priorities (syslog levels) of the console's lines.
constexpr std::string_view OUT_PRIORITY = "<6>";
constexpr std::string_view ERR_PRIORITY = "<4>";
constexpr std::string_view FATAL_PRIORITY = "<3>";

// Writes all of `text` to `fd`. A descriptor inherited in non-blocking mode
// is waited on until it takes more, as a blocking one would be. Any error
// drops the rest: a console that cannot be written must not stop the
// program, and retrying would only spin. Returns 0, or the error number that
// dropped the rest.
int write_console(int fd, std::string_view text) {
  return write_all(fd, text, WriteCall::WRITE, WhenFull::WAIT).error;
}

// Appends `text` to `out` with `prefix` before its first line and before
// every further line that follows a line feed in it. A line longer than
// JOURNAL_LINE_MAX with its prefix and line feed is cut into pieces that
// each get a line feed and the prefix: the journal cuts long lines itself
// and reads a priority again at the start of each piece. A cut falls before
// a UTF-8 sequence, not inside it.
void append_prefixed(std::string& out, std::string_view text, std::string_view prefix) {
  const std::size_t room = JOURNAL_LINE_MAX - prefix.size() - 1;
  do {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (line.size() > room) {
      const std::size_t cut = utf8_cut(line, room);
      out.append(prefix);
      out.append(line.substr(0, cut));
      out.push_back('\n');
      line.remove_prefix(cut);
    }
    out.append(prefix);
    out.append(line);
    if (end == std::string_view::npos) return;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  } while (!text.empty());
}

void write_err(Console& console, std::string_view line, std::string_view priority) {
  console_flush(console);
  std::string buf;
  buf.reserve(line.size() + 1);
  if (console.err_journal) {
    append_prefixed(buf, line, priority);
  } else {
    buf.append(line);
  }
  buf.push_back('\n');
  write_console(console.err_fd, buf);
}

// True when `fd` is the file named by "DEVICE:INODE".
bool is_stream(int fd, std::string_view device_inode) {
  const std::size_t colon = device_inode.find(':');
  if (colon == std::string_view::npos) return false;
  uint64_t device = 0, inode = 0;
  const char* first = device_inode.data();
  const char* middle = first + colon;
  const char* last = first + device_inode.size();
  auto [device_end, device_error] = std::from_chars(first, middle, device);
  auto [inode_end, inode_error] = std::from_chars(middle + 1, last, inode);
  if (device_error != std::errc{} || device_end != middle || inode_error != std::errc{} ||
      inode_end != last || colon == 0) {
    return false;
  }
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == device &&
         static_cast<uint64_t>(st.st_ino) == inode;
}

}  // namespace

void console_detect_journal(Console& console, const char* journal_stream) {
  if (journal_stream == nullptr) return;
  const std::string_view stream(journal_stream);
  console.out_journal = is_stream(console.out_fd, stream);
  console.err_journal = is_stream(console.err_fd, stream);
}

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
  int error = 0;
  if (console.out_journal) {
    // The held text is whole lines, whoever appended them.
    std::string prefixed;
    prefixed.reserve(console.pending.size() + console.pending.size() / 8 + OUT_PRIORITY.size());
    append_prefixed(prefixed, console.pending, OUT_PRIORITY);
    error = write_console(console.out_fd, prefixed);
  } else {
    error = write_console(console.out_fd, console.pending);
  }
  // Nothing reads the listing any more and nothing else is sent anywhere.
  if (error == EPIPE && console.end_when_out_gone) console.out_gone = true;
  console.pending.clear();
  // A burst can leave a large buffer behind; the usual one stays.
  if (console.pending.capacity() > 4 * CONSOLE_HOLD_LIMIT) std::string().swap(console.pending);
}

void err_line(Console& console, std::string_view line) {
  write_err(console, line, ERR_PRIORITY);
}

void fatal_line(Console& console, std::string_view line) {
  write_err(console, line, FATAL_PRIORITY);
}
