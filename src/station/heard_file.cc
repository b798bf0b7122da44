#include "station/heard_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/fd.h"
#include "common/sys_error.h"
#include "common/write_all.h"

namespace {

// The whole file, or the errno of the failure.
std::expected<std::string, int> read_whole(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(errno);
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<HeardFileFault> load_heard_file(const std::string& path, HeardList& list) {
  auto text = read_whole(path);
  if (!text && text.error() == ENOENT) return std::nullopt;
  HeardFileFault fault;
  if (!text) {
    fault.reason = sys_error_text(text.error());
  } else {
    auto read = read_heard_json(*text, [&list](HeardRecord&& r) {
      restore_heard(list, {r.key.call, r.key.channel}, r.station);
    });
    if (read) return std::nullopt;
    fault.reason = read.error();
  }
  clear_heard(list);
  const std::string bad = path + ".bad";
  if (::rename(path.c_str(), bad.c_str()) != 0) fault.not_kept = sys_error_text(errno);
  return fault;
}

std::expected<std::vector<HeardRecord>, std::string> read_heard_file(const std::string& path) {
  auto text = read_whole(path);
  if (!text) return std::unexpected(sys_error_text(text.error()));
  std::vector<HeardRecord> records;
  auto read =
      read_heard_json(*text, [&records](HeardRecord&& r) { records.push_back(std::move(r)); });
  if (!read) return std::unexpected(read.error());
  return records;
}

std::expected<void, std::string> write_heard_file(const std::string& path, const HeardList& list,
                                                  const std::optional<Position>& home) {
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(sys_error_text(errno) + "; the file is left as it was");
  bool written = true;
  int err = 0;
  write_heard_json(list, home, [&](std::string_view chunk) {
    if (!written) return;
    const WriteResult result = write_all(fd.fd, chunk, WriteCall::WRITE, WhenFull::STOP);
    if (result.written < chunk.size()) {
      written = false;
      err = result.error != 0 ? result.error : EIO;
    }
  });
  // Readable by all whatever the umask (the service's is 0077), so that an
  // operator can read the list without the service's rights.
  if (written && ::fchmod(fd.fd, 0644) != 0) written = false, err = errno;
  if (written && ::fsync(fd.fd) != 0) written = false, err = errno;
  if (written && ::close(fd_release(fd)) != 0) written = false, err = errno;
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = false, err = errno;
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(sys_error_text(err) + "; the file is left as it was");
  }
  // The rename itself lasts once the directory is on disk too.
  Fd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0 || ::fsync(dir.fd) != 0)
    return std::unexpected("its directory cannot be synced (" + sys_error_text(errno) +
                           "); the new file is in place but may not survive a crash");
  return {};
}
