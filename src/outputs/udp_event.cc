#include "outputs/udp_event.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/console.h"
#include "common/fd.h"
#include "common/host_port.h"
#include "common/sys_error.h"
#include "frame/json_events.h"

namespace {

std::string udp_target(const Cli& cli) {
  return host_port_text(cli.uip, cli.uport, Ipv6Form::BARE);
}

/// A UDP socket of the destination's family (uip is an address literal: an
/// IPv6 one always holds a colon), bound to its wildcard address and port 0;
/// or the errno of the failed call.
std::expected<Fd, int> open_udp_socket(const Cli& cli) {
  const bool v6 = cli.uip.find(':') != std::string::npos;
  Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return std::unexpected(errno);
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  const int bound = v6 ? ::bind(fd.fd, reinterpret_cast<const sockaddr*>(&any6), sizeof any6)
                       : ::bind(fd.fd, reinterpret_cast<const sockaddr*>(&any4), sizeof any4);
  if (bound != 0) return std::unexpected(errno);
  return fd;
}

/// Sends `payload` as one datagram to the first address of uip:uport.
std::expected<void, std::string> send_datagram(int fd, const Cli& cli, std::string_view payload) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(cli.uport);
  if (int rc = ::getaddrinfo(cli.uip.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(std::string(gai_strerror(rc)) + ": " + udp_target(cli));
  }
  ssize_t sent =
      ::sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL, found->ai_addr, found->ai_addrlen);
  int err = errno;
  ::freeaddrinfo(found);
  if (sent < 0) return std::unexpected(sys_error_text(err));
  return {};
}

}  // namespace

std::expected<void, std::string> send_status_event(const Cli& cli, Console& console) {
  auto fd = open_udp_socket(cli);
  if (!fd) return std::unexpected(sys_error_text(fd.error()));
  out_line(console, "UDP client started at " + udp_target(cli));
  return send_datagram(fd->fd, cli, status_event_json(unix_seconds_now()));
}

bool send_data_event(const Cli& cli, std::string_view json, Console& console) {
  if (cli.uport == UDP_DISABLED_PORT) return true;
  auto fd = open_udp_socket(cli);
  if (!fd) {
    err_line(console,
             "Cannot open the UDP socket for a data event. REASON: " + sys_error_text(fd.error()));
    return false;
  }
  // A lost datagram is not an error: the next frame tries again.
  (void)send_datagram(fd->fd, cli, json);
  return true;
}
