#include "station/heard_file.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "common/fd.h"
#include "common/sys_error.h"
#include "common/write_all.h"

namespace {

// The heard file opened for reading, or why not: a missing file is ENOENT,
// anything but a regular file (a symlink, a FIFO, a device, a directory) is
// refused without waiting on it, and so is a file over the cap.
struct OpenedHeardFile {
  Fd fd{-1};
  int error = 0;
  std::string refused;  ///< why the path is not read, when it is not a regular file
};

OpenedHeardFile open_heard_file(const std::string& path) {
  OpenedHeardFile opened;
  opened.fd = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (opened.fd.fd < 0) {
    opened.error = errno;
    if (opened.error == ELOOP) opened.refused = "a symbolic link, not a regular file";
  } else if (::fstat(opened.fd.fd, &st) != 0) {
    opened.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    opened.refused = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > MAX_HEARD_FILE_BYTES) {
    opened.error = EFBIG;
  }
  return opened;
}

// The file's stations handed to `take`, or why it is not a heard list.
std::expected<void, std::string> read_opened(const OpenedHeardFile& opened,
                                             const std::function<void(HeardRecord&&)>& take) {
  if (!opened.refused.empty()) return std::unexpected(opened.refused);
  if (opened.error == EFBIG)
    return std::unexpected("larger than " + std::to_string(MAX_HEARD_FILE_BYTES >> 20) + " MiB");
  if (opened.error != 0) return std::unexpected(sys_error_text(opened.error));
  return read_heard_json_fd(opened.fd.fd, MAX_HEARD_FILE_BYTES, take);
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Moves each kept bad file one place down, FILE.bad.3 over FILE.bad.4 (the
// oldest, dropped) first, so that the newest can take FILE.bad. A rename
// that fails leaves that file where it is: the newest bad file matters most.
void shift_bad_files(const std::string& bad) {
  const auto name = [&bad](int n) { return n == 0 ? bad : bad + "." + std::to_string(n); };
  for (int n = KEPT_BAD_FILES - 2; n >= 0; --n) ::rename(name(n).c_str(), name(n + 1).c_str());
}

}  // namespace

std::optional<HeardFileFault> load_heard_file(const std::string& path, HeardList& list) {
  const OpenedHeardFile opened = open_heard_file(path);
  if (opened.error == ENOENT) return std::nullopt;
  auto read = read_opened(opened, [&list](HeardRecord&& r) {
    restore_heard(list, {r.key.call, r.key.channel}, r.station);
  });
  if (read) return std::nullopt;
  HeardFileFault fault{.reason = read.error(), .left_in_place = !opened.refused.empty()};
  clear_heard(list);
  // What a rejected file made the list and the parser take goes back.
  ::malloc_trim(0);
  if (fault.left_in_place) return fault;
  const std::string bad = path + ".bad";
  shift_bad_files(bad);
  if (::rename(path.c_str(), bad.c_str()) != 0) fault.not_kept = sys_error_text(errno);
  return fault;
}

std::expected<std::vector<HeardRecord>, std::string> read_heard_file(const std::string& path) {
  std::vector<HeardRecord> records;
  auto read = read_opened(open_heard_file(path),
                          [&records](HeardRecord&& r) { records.push_back(std::move(r)); });
  if (!read) return std::unexpected(read.error());
  return records;
}

std::expected<void, std::string> write_heard_file(const std::string& path, const HeardList& list,
                                                  const std::optional<Position>& home) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(std::string("not a regular file"));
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
