#include "inputs/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/sys_error.h"

namespace {

// A pseudo terminal pair: the test plays the TNC on the master side.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::ptsname(master);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
};

TEST(OpenSerial, RawEightNoneOneWithoutFlowControlReadOnly) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  auto fd = open_serial(pty.slave, 19200);
  ASSERT_TRUE(fd) << fd.error();
  Fd line = std::move(*fd);
  termios tio{};
  ASSERT_EQ(::tcgetattr(line.fd, &tio), 0);
  EXPECT_EQ(::cfgetispeed(&tio), B19200);
  EXPECT_EQ(::cfgetospeed(&tio), B19200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  const int flags = ::fcntl(line.fd, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(flags & O_NONBLOCK, 0);

  // Every byte value arrives unchanged, and nothing is echoed back.
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(::write(pty.master, all, sizeof all), 256);
  uint8_t got[256];
  std::size_t have = 0;
  while (have < sizeof got) {
    pollfd p{line.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ssize_t n = ::read(line.fd, got + have, sizeof got - have);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(std::string(got, got + 256), std::string(all, all + 256));
  pollfd echo{pty.master, POLLIN, 0};
  EXPECT_EQ(::poll(&echo, 1, 100), 0);
}

// While another program holds a lock on the line, or this program has it
// open, it is refused, root too, with the message that another program holds
// it.
TEST(OpenSerial, LineIsExclusive) {
  Pty pty;
  const std::string held = sys_error_text(EBUSY) + ": another program holds it";
  {
    Fd other{::open(pty.slave.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC)};
    ASSERT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
    auto refused = open_serial(pty.slave, 9600);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), held);
  }
  auto first = open_serial(pty.slave, 9600);
  ASSERT_TRUE(first) << first.error();
  Fd line = std::move(*first);
  int exclusive = 0;
  ASSERT_EQ(::ioctl(line.fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  auto second = open_serial(pty.slave, 9600);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), held);
}

TEST(OpenSerial, ErrorsCarryTheSystemText) {
  EXPECT_EQ(open_serial("/nonexistent/ttyUSB9", 9600).error(), sys_error_text(ENOENT));
  char path[] = "/tmp/framescout-serial-XXXXXX";
  Fd file{::mkstemp(path)};
  ASSERT_GE(file.fd, 0);
  EXPECT_EQ(open_serial(path, 9600).error(), sys_error_text(ENOTTY));
  ::unlink(path);
  Pty pty;
  EXPECT_EQ(open_serial(pty.slave, 9601).error(), sys_error_text(EINVAL));
}

}  // namespace
