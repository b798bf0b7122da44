#include "common/tcp_keepalive.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int option_value(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
  return value;
}

TEST(TcpKeepalive, SetsTheTimersAndAMatchingUserTimeout) {
  const KeepaliveTiming timing = tcp_keepalive_timing();
  EXPECT_EQ(timing.idle_s, 60);
  EXPECT_EQ(timing.interval_s, 10);
  EXPECT_EQ(timing.count, 6);

  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(set_tcp_keepalive(fd));
  EXPECT_EQ(option_value(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option_value(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option_value(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option_value(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
  EXPECT_EQ(option_value(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 120000);
  ::close(fd);
}

TEST(TcpKeepalive, ReportsTheSystemErrorForANonSocket) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  auto result = set_tcp_keepalive(pipe_fds[0]);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Socket operation on non-socket (os error 88)");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
