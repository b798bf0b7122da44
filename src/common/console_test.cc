#include "common/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// A standard output inherited in non-blocking mode fills up while nobody
// reads it; every line must still arrive whole once the reader catches up.
TEST(Console, NonBlockingOutputLosesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);

  std::string read_back;
  std::thread reader([&] {
    ::usleep(100 * 1000);  // let the pipe fill first
    char buf[8192];
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      read_back.append(buf, static_cast<size_t>(n));
    }
  });

  std::string expected;
  console_set_out_fd(fds[1]);
  for (int i = 0; i < 2000; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(40, 'x');
    out_line(line);
    expected += line + "\n";
  }
  out_text(std::string(20000, 'y') + "\n");
  expected += std::string(20000, 'y') + "\n";
  console_set_out_fd(-1);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(read_back.size(), expected.size());
  EXPECT_TRUE(read_back == expected);
}

}  // namespace
