#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "frame/position.h"
#include "station/heard_list.h"

/// Largest heard file read back: a full list takes about 20 MiB.
inline constexpr std::size_t MAX_HEARD_FILE_BYTES = std::size_t{64} << 20;

/// Bad heard files kept: FILE.bad, the newest, then FILE.bad.1 up to
/// FILE.bad.4, the oldest.
inline constexpr int KEPT_BAD_FILES = 5;

/// What reading a heard file back found wrong, for one warning.
struct HeardFileFault {
  /// Why the file could not be read or parsed: a system error, "not a
  /// regular file", "larger than 64 MiB", or read_heard_json's "line L,
  /// column C: expected WHAT"; never any of the file's text.
  std::string reason;
  /// Why the file could not be kept as FILE.bad; empty when it was.
  std::string not_kept;
  /// True when the path is not a regular file: it is neither renamed nor
  /// read (nor written, see write_heard_file).
  bool left_in_place = false;
};

/// Reads the heard file at `path` into `list` (which is left empty when
/// anything is wrong with the file) as untrusted input: opened without
/// following a symbolic link or waiting on a FIFO, only a regular file of at
/// most MAX_HEARD_FILE_BYTES, parsed as read_heard_json_fd does. A missing
/// file is an empty list. A regular file that cannot be read or parsed is
/// renamed to `path` + ".bad", so that nothing is lost: the earlier ones
/// move one place down (FILE.bad to FILE.bad.1, and so on), and of
/// KEPT_BAD_FILES kept the oldest is dropped. The fault is returned; the
/// memory the file took is given back.
std::optional<HeardFileFault> load_heard_file(const std::string& path, HeardList& list);

/// Every station of the heard file at `path`, in the file's order, or why it
/// cannot be read or parsed (opened and bounded as load_heard_file does).
std::expected<std::vector<HeardRecord>, std::string> read_heard_file(const std::string& path);

/// Writes `list` (distances from `home`) to `path` atomically: into a new
/// file in the same directory, synced to disk, then renamed over `path`, so
/// that a reader sees the old file or the new one, whole. The file has mode
/// 0644, whatever the umask. On failure `path` is left as it
/// was, no temporary file is left behind, and the reason is returned, saying
/// so. A `path` that is there but not a regular file is not written over. A
/// directory that cannot be synced after the rename is a failure too: the new
/// file is then in place, and the reason says that it may not survive a
/// crash.
std::expected<void, std::string> write_heard_file(const std::string& path, const HeardList& list,
                                                  const std::optional<Position>& home);
