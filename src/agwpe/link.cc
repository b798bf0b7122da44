#include "agwpe/link.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <vector>

#include "agwpe/dump.h"
#include "agwpe/frame.h"
#include "common/console.h"
#include "common/sys_error.h"
#include "common/tcp_keepalive.h"
#include "monitor/handle_frame.h"
#include "monitor/monitor_frame.h"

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

// Connects to each address `ip` and `port` resolve to, in turn; returns the
// connected socket or the error number of the last attempt.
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

// Sleeps `ms` milliseconds; a signal does not cut the wait short.
void sleep_ms(int ms) {
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Runs one connection from keep-alive to its end. Returns an error only for
// the fatal failures; the end of the stream or a read error return normally.
std::expected<void, std::string> run_connection(int fd, const Cli& cli,
                                                LastPositions& last_positions) {
  if (auto kept = set_tcp_keepalive(fd); !kept) return kept;
  if (auto sent = send_all(fd, monitor_request(cli.channel)); !sent) {
    return std::unexpected("Failed to send monitor command: " + sent.error());
  }
  out_line("Sent monitor command on channel " + std::to_string(cli.channel) +
           ". Waiting for frames...");

  // Everything below lives for this connection only, so nothing of it (not
  // even the memory of a huge unfinished frame) outlasts it.
  std::vector<uint8_t> buffer;
  LinkBuffers link_buffers;
  std::array<uint8_t, READ_CHUNK> chunk;
  const FrameSink on_frame = [&](std::span<const uint8_t> raw, const AgwpeFrame& frame) {
    if (cli.debug) dump_frame(raw, frame);
    handle_frame(frame, cli, link_buffers, last_positions);
  };
  for (;;) {
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n == 0) {
      out_line("Connection closed by server.");
      return {};
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      err_line("Read error: " + sys_error_text(errno));
      return {};
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    // Cut frames by offset and move the remainder forward once per read, not
    // once per frame.
    std::size_t start = cut_frames(buffer, on_frame);
    if (start > 0)
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
  }
}

}  // namespace

std::size_t cut_frames(std::span<const uint8_t> bytes, const FrameSink& on_frame) {
  // One frame record serves every frame, so its data keeps its memory; the
  // memory of an unusually large frame is given back at once.
  static constexpr std::size_t KEPT_DATA_CAPACITY = 64 * 1024;
  static AgwpeFrame frame;
  std::size_t start = 0;
  while (bytes.size() - start >= HEADER_LEN) {
    std::span<const uint8_t> rest = bytes.subspan(start);
    // A frame whose data has not all arrived waits for the next read; seen
    // here from its length field, without building the error text that
    // parse_frame_into would return for it.
    const auto data_len = static_cast<int32_t>(uint32_t{rest[28]} | uint32_t{rest[29]} << 8 |
                                               uint32_t{rest[30]} << 16 | uint32_t{rest[31]} << 24);
    if (data_len >= 0 && rest.size() - HEADER_LEN < static_cast<std::size_t>(data_len)) break;
    auto consumed = parse_frame_into(rest, frame);
    if (consumed) {
      on_frame(rest.first(*consumed), frame);
      start += *consumed;
    } else if (consumed.error().message.find("Incomplete") != std::string::npos) {
      break;  // the rest of the frame has not arrived yet
    } else {
      err_line("Parsing error: " + consumed.error().message);
      start += 1;
    }
  }
  if (frame.data.capacity() > KEPT_DATA_CAPACITY) std::vector<uint8_t>().swap(frame.data);
  return start;
}

std::expected<void, std::string> run_link(const Cli& cli, const std::string& engine_address,
                                          LastPositions& last_positions) {
  for (;;) {
    out_line("Connecting to AGWPE server at " + engine_address);
    if (auto fd = connect_engine(cli.ip, cli.port); !fd) {
      err_line("Failed to connect: " + sys_error_text(fd.error()));
    } else {
      Socket socket(*fd);
      if (auto done = run_connection(socket.fd, cli, last_positions); !done) return done;
    }
    out_line("Disconnected. Reconnecting in " + std::to_string(RECONNECT_DELAY_MS) + " ms...");
    sleep_ms(RECONNECT_DELAY_MS);
  }
}
