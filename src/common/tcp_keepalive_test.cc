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

// The program's two minutes, and the short times a test of a vanished peer
// uses: each timer as given, the user time-out their total.
TEST(TcpKeepalive, SetsTheTimersAndAMatchingUserTimeout) {
  EXPECT_EQ(TCP_KEEPALIVE_TIMING.idle_s, 60);
  EXPECT_EQ(TCP_KEEPALIVE_TIMING.interval_s, 10);
  EXPECT_EQ(TCP_KEEPALIVE_TIMING.count, 6);
  struct Case {
    KeepaliveTiming timing;
    int user_timeout_ms;
  };
  for (const Case& c : {Case{TCP_KEEPALIVE_TIMING, 120000}, Case{{1, 1, 2}, 3000}}) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(set_tcp_keepalive(fd, c.timing));
    EXPECT_EQ(option_value(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option_value(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.timing.idle_s);
    EXPECT_EQ(option_value(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.timing.interval_s);
    EXPECT_EQ(option_value(fd, IPPROTO_TCP, TCP_KEEPCNT), c.timing.count);
    EXPECT_EQ(option_value(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), c.user_timeout_ms);
    ::close(fd);
  }
}

TEST(TcpKeepalive, ReportsTheSystemErrorForANonSocket) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  auto result = set_tcp_keepalive(pipe_fds[0], TCP_KEEPALIVE_TIMING);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Socket operation on non-socket (os error 88)");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
