#include "common/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

int g_out_fd = 1;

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

void out_line(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  write_all(g_out_fd, buf);
}

void out_text(std::string_view text) {
  write_all(g_out_fd, text);
}

void err_line(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  write_all(2, buf);
}

void console_set_out_fd(int fd) {
  g_out_fd = fd < 0 ? 1 : fd;
}
