/*
 * Loops over single write or send calls, each starting at the first byte not yet taken, until the
 * buffer is out or a call ends it.
 */
#include "common/write_all.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

ssize_t write_once(int fd, std::string_view bytes, WriteCall call) {
  if (call == WriteCall::SEND) return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return ::write(fd, bytes.data(), bytes.size());
}

// True when a full descriptor may take more after waiting for it.
bool waited_for_room(int fd) {
  pollfd p{fd, POLLOUT, 0};
  // POLLERR or POLLHUP also counts as room, so the next write reports the real error.
  return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace

WriteResult write_all(int fd, std::string_view bytes, WriteCall call, WhenFull when_full) {
  WriteResult result;
  while (result.written < bytes.size()) {
    const ssize_t n = write_once(fd, bytes.substr(result.written), call);
    if (n < 0) {
      if (errno == EINTR) continue;
      const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
      if (full && when_full == WhenFull::WAIT && waited_for_room(fd)) continue;
      result.error = errno;
      return result;
    }
    // Trying again after zero bytes could loop forever.
    if (n == 0) return result;
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}
