#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

/// Where a secret is read from: `file` when one is named, else
/// `{credentials_directory}/{credential}` when that directory is set and not
/// empty (systemd's LoadCredential=), else none.
std::optional<std::string> secret_path(const std::optional<std::string>& file,
                                       const char* credentials_directory,
                                       std::string_view credential);

/// Why read_secret_line gave no secret.
enum class SecretFaultKind {
  UNREADABLE,  ///< the file could not be opened or read
  NOT_A_FILE,  ///< the path is no regular file (a FIFO, a device, a directory)
  TOO_LONG,    ///< its first line is longer than SECRET_LINE_MAX
  EMPTY,       ///< its first line is empty
};

/// Most bytes of a secret's line.
inline constexpr std::size_t SECRET_LINE_MAX = 64 * 1024;

/// A refused secret file: what is wrong, and for an unreadable one the
/// error number of opening or reading it.
struct SecretFault {
  SecretFaultKind kind = SecretFaultKind::UNREADABLE;
  int error = 0;
};

/// Why a secret file is refused, the same words for every secret: "cannot
/// read the {what} file {path}: {reason}".
std::string unreadable_secret_text(std::string_view what, const std::string& path,
                                   const SecretFault& fault);

/// The first line of the regular file at `path` without its line end (LF or
/// CR LF); an empty one, one longer than SECRET_LINE_MAX and a path that is
/// no regular file are refused. The file is opened without blocking, so a
/// FIFO put at the path cannot hold up the start. The secret never appears in
/// the fault.
std::expected<std::string, SecretFault> read_secret_line(const std::string& path);
