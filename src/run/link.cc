#include "run/link.h"

#include <malloc.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <vector>

#include "agwpe/cut.h"
#include "agwpe/frame.h"
#include "common/console.h"
#include "common/sys_error.h"
#include "common/tcp_keepalive.h"

namespace {

// Closes the socket when the connection's scope ends, on every path.
struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Completes a connect that a signal interrupted: the attempt goes on in the
// background, so wait for it and collect its outcome.
int finish_interrupted_connect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

std::expected<int, int> connect_engine(const std::string& ip, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(ip.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(rc == EAI_SYSTEM ? errno : EINVAL);
  }
  int last_error = ECONNREFUSED;
  int connected = -1;
  for (addrinfo* ai = found; ai != nullptr && connected < 0; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno == EINTR ? finish_interrupted_connect(fd) : errno;
    }
    if (err == 0) {
      connected = fd;
    } else {
      last_error = err;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (connected < 0) return std::unexpected(last_error);
  return connected;
}

namespace {

// Sends all of `bytes`, continuing partial writes and retrying interrupted ones.
std::expected<void, std::string> send_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("the connection accepted no bytes"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

void sleep_ms(int ms) {
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

namespace {

// Gives back what only a burst needed.
void trim_connection(Connection& connection) {
  if (connection.buffer.capacity() > KEPT_CAPACITY && connection.buffer.size() <= KEPT_CAPACITY)
    connection.buffer.shrink_to_fit();
  if (connection.frame.data.capacity() > KEPT_CAPACITY)
    std::vector<uint8_t>().swap(connection.frame.data);
  trim_frame_path(connection.path);
}

// Runs one connection from keep-alive to its end. Returns an error only for
// the fatal failures; the end of the stream or a read error return normally.
std::expected<void, std::string> run_connection(int fd, RunState& run) {
  const Cli& cli = run.cli;
  Console& console = run.console;
  if (auto kept = set_tcp_keepalive(fd); !kept) return kept;
  if (auto sent = send_all(fd, monitor_request(cli.channel)); !sent) {
    return std::unexpected("Failed to send monitor command: " + sent.error());
  }
  out_line(console, "Sent monitor command on channel " + std::to_string(cli.channel) +
                        ". Waiting for frames...");

  Connection connection;
  std::array<uint8_t, READ_CHUNK> chunk;
  const FrameSink on_frame = [&](std::span<const uint8_t> raw, const AgwpeFrame& frame) {
    handle_frame(raw, frame, run, connection.path);
  };
  for (;;) {
    // Every line of the frames cut so far goes out before the read waits.
    console_flush(console);
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n == 0) {
      out_line(console, "Connection closed by server.");
      return {};
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      err_line(console, "Read error: " + sys_error_text(errno));
      return {};
    }
    if (!connection.first_byte) connection.first_byte = chunk[0];
    std::vector<uint8_t>& buffer = connection.buffer;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    // Cut frames by offset and move the remainder forward once per read, not
    // once per frame.
    CutOutcome cut = cut_frames(buffer, connection.frame, on_frame);
    if (cut.lost) {
      // Nothing after this header can be cut reliably; a new connection
      // starts at a frame boundary.
      err_line(console, lost_framing_line(*cut.lost, connection.first_byte));
      return {};
    }
    if (cut.used > 0)
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(cut.used));
    trim_connection(connection);
  }
}

}  // namespace

void give_back_memory() {
  ::malloc_trim(0);
}

std::string lost_framing_line(const FrameError& error, std::optional<uint8_t> first_byte) {
  std::string line = "Parsing error: " + frame_error_text(error);
  if (first_byte == KISS_FEND) {
    line +=
        " (the connection began with a KISS FEND byte, 0xC0: this looks like a KISS port;"
        " use --kiss)";
  }
  return line;
}

std::expected<void, std::string> run_link(RunState& run, const std::string& engine_address) {
  Console& console = run.console;
  for (;;) {
    out_line(console, "Connecting to AGWPE server at " + engine_address);
    console_flush(console);
    if (auto fd = connect_engine(run.cli.ip, run.cli.port); !fd) {
      err_line(console, "Failed to connect: " + sys_error_text(fd.error()));
    } else {
      Socket socket(*fd);
      auto done = run_connection(socket.fd, run);
      // The connection's last lines go out before the engine sees it closed.
      console_flush(console);
      if (!done) return done;
    }
    give_back_memory();
    out_line(console,
             "Disconnected. Reconnecting in " + std::to_string(RECONNECT_DELAY_MS) + " ms...");
    console_flush(console);
    sleep_ms(RECONNECT_DELAY_MS);
  }
}
