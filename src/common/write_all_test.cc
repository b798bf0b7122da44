#include "common/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fd.h"

namespace {

std::string read_available(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// A full non-blocking descriptor stops the write where it filled up: what
// was written is exactly what arrives, and the rest is left to the caller.
TEST(WriteAll, StopsAtAFullDescriptorSayingHowFarItGot) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  Fd in(fds[0]);
  Fd out(fds[1]);
  ::fcntl(out.fd, F_SETPIPE_SZ, 4096);
  std::string text;
  for (int i = 0; text.size() < 3 * 65536; ++i) text += std::to_string(i) + ",";

  const WriteResult stopped = write_all(out.fd, text, WriteCall::WRITE, WhenFull::STOP);
  EXPECT_EQ(stopped.error, EAGAIN);
  ASSERT_GT(stopped.written, 0u);
  ASSERT_LT(stopped.written, text.size());
  EXPECT_EQ(read_available(in.fd), text.substr(0, stopped.written));

  const WriteResult rest = write_all(out.fd, "tail", WriteCall::WRITE, WhenFull::STOP);
  EXPECT_EQ(rest.error, 0);
  EXPECT_EQ(rest.written, 4u);
  EXPECT_EQ(read_available(in.fd), "tail");
}

// A socket whose peer has gone fails with EPIPE (no signal ends the test),
// and a descriptor the call cannot write gives its error number.
TEST(WriteAll, GivesTheErrorNumberOfAFailedWrite) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd near(pair[0]);
  Fd far(pair[1]);
  const WriteResult sent = write_all(near.fd, "hello", WriteCall::SEND, WhenFull::WAIT);
  EXPECT_EQ(sent.error, 0);
  EXPECT_EQ(sent.written, 5u);
  fd_reset(far);
  const WriteResult gone = write_all(near.fd, "again", WriteCall::SEND, WhenFull::WAIT);
  EXPECT_EQ(gone.error, EPIPE);
  EXPECT_EQ(gone.written, 0u);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd in(fds[0]);
  Fd out(fds[1]);
  EXPECT_EQ(write_all(out.fd, "x", WriteCall::SEND, WhenFull::WAIT).error, ENOTSOCK);
  EXPECT_EQ(write_all(in.fd, "x", WriteCall::WRITE, WhenFull::WAIT).error, EBADF);
}

}  // namespace
