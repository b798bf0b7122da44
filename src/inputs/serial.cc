#include "inputs/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>

#include "common/fd.h"
#include "common/line_speed.h"
#include "common/sys_error.h"

namespace {

std::unexpected<std::string> failed() {
  return std::unexpected(sys_error_text(errno));
}

std::unexpected<std::string> busy() {
  return std::unexpected(sys_error_text(EBUSY) + ": another program holds it");
}

}  // namespace

std::expected<Fd, std::string> open_serial(const std::string& device, uint32_t baud) {
  const auto speed = termios_speed(baud);
  if (!speed) return std::unexpected(sys_error_text(EINVAL));
  // Opened without blocking, so a line without carrier does not hang the
  // open; blocking reads are switched on once the line is set up.
  Fd fd(::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return errno == EBUSY ? busy() : failed();
  // The system lets root open a line in exclusive mode all the same; the
  // lock keeps a second instance off it whoever runs it.
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? busy() : failed();
  if (::ioctl(fd.fd, TIOCEXCL) != 0) return failed();
  termios tio{};
  if (::tcgetattr(fd.fd, &tio) != 0) return failed();
  ::cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) return failed();
  if (::tcsetattr(fd.fd, TCSANOW, &tio) != 0) return failed();
  const int flags = ::fcntl(fd.fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed();
  return fd;
}
