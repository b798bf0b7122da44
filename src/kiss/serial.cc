#include "kiss/serial.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "common/sys_error.h"

namespace {

constexpr std::array<std::pair<uint32_t, speed_t>, 30> SPEEDS = {{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

// Closes the descriptor unless it is released to the caller.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::unexpected<std::string> failed() {
  return std::unexpected(sys_error_text(errno));
}

}  // namespace

std::optional<speed_t> termios_speed(uint32_t baud) {
  for (const auto& [rate, speed] : SPEEDS) {
    if (rate == baud) return speed;
  }
  return std::nullopt;
}

std::expected<int, std::string> open_serial(const std::string& device, uint32_t baud) {
  const auto speed = termios_speed(baud);
  if (!speed) return std::unexpected(sys_error_text(EINVAL));
  // Opened without blocking, so a line without carrier does not hang the
  // open; blocking reads are switched on once the line is set up.
  Fd fd{::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  if (fd.fd < 0) return failed();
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
  return fd.release();
}
