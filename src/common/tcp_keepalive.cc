#include "common/tcp_keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/sys_error.h"

std::expected<void, std::string> set_tcp_keepalive(int fd, const KeepaliveTiming& timing) {
  const int on = 1;
  const unsigned int user_timeout_ms =
      static_cast<unsigned int>(timing.idle_s + timing.interval_s * timing.count) * 1000U;
  const struct {
    int level;
    int name;
    const void* value;
    socklen_t size;
  } options[] = {
      {SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on},
      {IPPROTO_TCP, TCP_KEEPIDLE, &timing.idle_s, sizeof timing.idle_s},
      {IPPROTO_TCP, TCP_KEEPINTVL, &timing.interval_s, sizeof timing.interval_s},
      {IPPROTO_TCP, TCP_KEEPCNT, &timing.count, sizeof timing.count},
      {IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms},
  };
  for (const auto& option : options) {
    if (::setsockopt(fd, option.level, option.name, option.value, option.size) != 0) {
      return std::unexpected(sys_error_text(errno));
    }
  }
  return {};
}
