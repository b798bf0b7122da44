#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "frame/position.h"
#include "station/heard_list.h"

/// What reading a heard file back found wrong, for one warning.
struct HeardFileFault {
  std::string reason;  ///< why the file could not be read or parsed
  /// Why the file could not be kept as FILE.bad; empty when it was.
  std::string not_kept;
};

/// Reads the heard file at `path` into `list` (which is left empty when
/// anything is wrong with the file). A missing file is an empty list. A file
/// that cannot be read or parsed is renamed to `path` + ".bad", replacing an
/// earlier one, so that nothing is lost, and the fault is returned.
std::optional<HeardFileFault> load_heard_file(const std::string& path, HeardList& list);

/// Every station of the heard file at `path`, in the file's order, or why it
/// cannot be read or parsed.
std::expected<std::vector<HeardRecord>, std::string> read_heard_file(const std::string& path);

/// Writes `list` (distances from `home`) to `path` atomically: into a new
/// file in the same directory, synced to disk, then renamed over `path`, so
/// that a reader sees the old file or the new one, whole. The file has mode
/// 0644, whatever the umask. On failure `path` is left as it
/// was, no temporary file is left behind, and the reason is returned, saying
/// so. A directory that cannot be synced after the rename is a failure too:
/// the new file is then in place, and the reason says that it may not
/// survive a crash.
std::expected<void, std::string> write_heard_file(const std::string& path, const HeardList& list,
                                                  const std::optional<Position>& home);
