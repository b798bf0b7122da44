/*
 * Plays the server end of a benchmark connection over loopback TCP. One function opens the
 * listener; the other takes a single client from it, pushes a file's opening bytes out over and
 * over, and stops the clock when that client hangs up. The listener is only borrowed while
 * serving, so one socket can serve clients in turn, while the accepted connection is closed on
 * each way out. Failures travel back as text inside std::expected.
 */
#include "blaster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Reads errno, so call it before anything else that may change it.
std::string os_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Waits until `fd` is readable; false on time-out or error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    // A hang-up or socket error also makes poll return 1, and the caller's next accept or recv
    // then meets it. After a signal the wait starts again with the full time-out.
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<BlasterSocket, std::string> blaster_listen() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the zeroed struct, which lets bind pick a free one; getsockname then
  // reads the choice back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string error = os_error("bind/listen");
    ::close(fd);
    return std::unexpected(error);
  }
  return BlasterSocket{fd, ntohs(addr.sin_port)};
}

std::expected<BlastResult, std::string> blast_one(const BlasterSocket& socket, int stream_fd,
                                                  std::size_t block_bytes, std::size_t repeats,
                                                  int accept_timeout_ms, int drain_timeout_ms,
                                                  bool monitor_request) {
  if (!wait_readable(socket.fd, accept_timeout_ms)) {
    return std::unexpected("no client connected within " + std::to_string(accept_timeout_ms) +
                           " ms");
  }
  Fd conn{::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC)};
  if (conn.fd < 0) return std::unexpected(os_error("accept"));

  // The 'm' is already in place so that a client that sends no request passes the check after the
  // loop, which is then skipped.
  uint8_t request[36] = {0, 0, 0, 0, 'm'};
  std::size_t got = monitor_request ? 0 : sizeof request;
  while (got < sizeof request) {
    if (!wait_readable(conn.fd, accept_timeout_ms)) {
      return std::unexpected("no monitor request within " + std::to_string(accept_timeout_ms) +
                             " ms");
    }
    ssize_t n = ::recv(conn.fd, request + got, sizeof request - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected("client left before its monitor request");
    got += static_cast<std::size_t>(n);
  }
  if (request[4] != 'm') return std::unexpected("first frame was not a monitor request");

  auto start = std::chrono::steady_clock::now();
  BlastResult result;
  for (std::size_t r = 0; r < repeats; ++r) {
    // sendfile advances this offset itself and leaves the file's own position alone, so resetting
    // it is all a repeat needs.
    off_t offset = 0;
    while (static_cast<std::size_t>(offset) < block_bytes) {
      ssize_t n = ::sendfile(conn.fd, stream_fd, &offset, block_bytes - offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(os_error("send to the client"));
      result.bytes_sent += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(conn.fd, SHUT_WR);

  // The client closes its side once it has read the end of the stream.
  char sink[4096];
  for (;;) {
    if (!wait_readable(conn.fd, drain_timeout_ms)) {
      return std::unexpected("client did not close within " + std::to_string(drain_timeout_ms) +
                             " ms");
    }
    ssize_t n = ::recv(conn.fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    // An orderly close and a receive error both end the wait; whatever the client sent before that
    // is thrown away.
    if (n <= 0) break;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}
