#include "common/tcp_connect.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

std::expected<TcpConnect, int> begin_tcp_connect(const std::string& ip, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(ip.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(rc == EAI_SYSTEM ? errno : EINVAL);
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  // An address literal resolves to exactly one address.
  Fd socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                     found->ai_protocol));
  if (socket.fd < 0) return std::unexpected(errno);
  if (::connect(socket.fd, found->ai_addr, found->ai_addrlen) == 0) {
    return TcpConnect{.socket = std::move(socket), .connected = true};
  }
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(errno);
  return TcpConnect{.socket = std::move(socket), .connected = false};
}

int tcp_connect_outcome(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}
