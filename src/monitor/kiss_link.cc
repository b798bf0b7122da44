/*
 * Keeps one connection to a KISS TNC going, over TCP or a serial line: opens it, reads until it
 * ends or fails, waits, and starts again. The bytes of each read go to the KissStream de-framer,
 * whose record callback dumps the frame in debug mode and passes it on to handle_frame. Partial
 * frames and link buffers start afresh with each connection, while the last positions belong to
 * the caller and carry over from one to the next.
 */
#include "monitor/kiss_link.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "agwpe/dump.h"
#include "agwpe/link.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/sys_error.h"
#include "kiss/kiss_stream.h"
#include "kiss/serial.h"
#include "monitor/handle_frame.h"
#include "monitor/monitor_frame.h"

namespace {

// Closes the descriptor when the connection's scope ends, on every path.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  // A copy would close the same number twice, and by then it could belong to another open file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Completes a connect that a signal interrupted.
int finish_interrupted_connect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  // The interrupted connect goes on in the kernel, so it is waited for, without a time limit,
  // instead of being called again.
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  int err = 0;
  socklen_t len = sizeof err;
  // The socket also becomes ready when the connect fails; SO_ERROR tells the two apart, with 0 for
  // success.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// Connects to each address `ip` and `port` resolve to, in turn; returns the
// connected socket or the error number of the last attempt.
std::expected<int, int> connect_tnc(const std::string& ip, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(ip.c_str(), service.c_str(), &hints, &found); rc != 0) {
    // getaddrinfo has its own error codes, which the caller would misread as errno values; only
    // EAI_SYSTEM leaves a real one in errno. A host name given instead of a numeric address ends
    // up as EINVAL.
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

void sleep_ms(int ms) {
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time remaining in left, so a signal does not restart the wait: 1500 ms
  // interrupted after 1000 sleeps only 500 more.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Reads the TNC's stream until it ends or fails. The de-framer, the decoded
// record and the link buffers live for this connection only.
void read_tnc(int fd, bool serial, const Cli& cli, LastPositions& last_positions) {
  out_line("Connected to KISS TNC. Waiting for frames...");
  KissStream stream = kiss_stream(cli.channel);
  LinkBuffers link_buffers;
  const KissRecordSink on_record = [&](std::span<const uint8_t> raw, const AgwpeFrame& frame) {
    if (cli.debug) dump_frame(raw, frame);
    handle_frame(frame, cli, link_buffers, last_positions);
  };
  const KissErrorSink on_error = [](std::string_view why) {
    err_line("Parsing error: " + std::string(why));
  };
  for (;;) {
    auto bytes = kiss_read(fd, stream);
    if (!bytes) {
      err_line("Read error: " + sys_error_text(bytes.error()));
      return;
    }
    if (bytes->empty()) {
      out_line(serial ? "Serial line closed." : "Connection closed by server.");
      return;
    }
    kiss_take(stream, *bytes, local_time_of_day(), on_record, on_error);
  }
}

}  // namespace

std::expected<void, std::string> run_kiss_link(const Cli& cli, const std::string& engine_address,
                                               LastPositions& last_positions) {
  for (;;) {
    if (cli.serial) {
      const std::string& device = *cli.serial;
      out_line("Opening KISS TNC on " + device + " at " + std::to_string(cli.baud) + " baud");
      if (auto fd = open_serial(device, cli.baud); !fd) {
        err_line("Failed to open " + device + ": " + fd.error());
      } else {
        // Owns the descriptor for this block only, so the line is closed before the delay and the
        // next open.
        Descriptor line(*fd);
        read_tnc(line.fd, true, cli, last_positions);
      }
    } else {
      out_line("Connecting to KISS TNC at " + engine_address);
      if (auto fd = connect_tnc(cli.ip, cli.port); !fd) {
        err_line("Failed to connect: " + sys_error_text(fd.error()));
      } else {
        Descriptor socket(*fd);
        // Nothing is sent to the TNC, so without keep-alive probes a peer that vanished silently
        // could leave the read waiting for ever.
        const int32_t on = 1;
        if (::setsockopt(socket.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
          return std::unexpected(sys_error_text(errno));
        }
        read_tnc(socket.fd, false, cli, last_positions);
      }
    }
    out_line("Disconnected. Reconnecting in " + std::to_string(RECONNECT_DELAY_MS) + " ms...");
    sleep_ms(RECONNECT_DELAY_MS);
  }
}
