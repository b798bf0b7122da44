#include "common/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.h"
#include "common/sys_error.h"

std::optional<std::string> secret_path(const std::optional<std::string>& file,
                                       const char* credentials_directory,
                                       std::string_view credential) {
  if (file) return *file;
  if (credentials_directory == nullptr || *credentials_directory == '\0') return std::nullopt;
  std::string path(credentials_directory);
  path += '/';
  path += credential;
  return path;
}

namespace {

// The bytes of `fd` up to its first line end, at most SECRET_LINE_MAX + 1.
std::expected<std::string, SecretFault> first_line(int fd) {
  std::string line;
  char chunk[4096];
  while (line.size() <= SECRET_LINE_MAX) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SecretFault{SecretFaultKind::UNREADABLE, errno});
    if (n == 0) break;
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    const std::size_t end = got.find('\n');
    line.append(got.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  if (line.ends_with('\r')) line.pop_back();
  if (line.size() > SECRET_LINE_MAX) return std::unexpected(SecretFault{SecretFaultKind::TOO_LONG});
  if (line.empty()) return std::unexpected(SecretFault{SecretFaultKind::EMPTY});
  return line;
}

}  // namespace

std::expected<std::string, SecretFault> read_secret_line(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(SecretFault{SecretFaultKind::UNREADABLE, errno});
  struct stat info {};
  if (::fstat(fd.fd, &info) != 0)
    return std::unexpected(SecretFault{SecretFaultKind::UNREADABLE, errno});
  if (!S_ISREG(info.st_mode)) return std::unexpected(SecretFault{SecretFaultKind::NOT_A_FILE});
  return first_line(fd.fd);
}

std::string unreadable_secret_text(std::string_view what, const std::string& path,
                                   const SecretFault& fault) {
  std::string reason;
  switch (fault.kind) {
    case SecretFaultKind::UNREADABLE:
      reason = sys_error_text(fault.error);
      break;
    case SecretFaultKind::NOT_A_FILE:
      reason = "not a regular file";
      break;
    case SecretFaultKind::TOO_LONG:
      reason = "its first line is longer than " + std::to_string(SECRET_LINE_MAX) + " bytes";
      break;
    case SecretFaultKind::EMPTY:
      reason = "its first line is empty";
      break;
  }
  return "cannot read the " + std::string(what) + " file " + path + ": " + reason;
}
