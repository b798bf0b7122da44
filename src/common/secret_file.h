#pragma once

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
  UNREADABLE,  ///< the file could not be opened
  EMPTY,       ///< its first line is empty
};

/// A refused secret file: what is wrong, and for an unreadable one the
/// error number of opening it.
struct SecretFault {
  SecretFaultKind kind = SecretFaultKind::UNREADABLE;
  int error = 0;
};

/// Why a secret file that could not be opened is refused, the same words for
/// every secret: "cannot read the {what} file {path}: {reason}".
std::string unreadable_secret_text(std::string_view what, const std::string& path, int error);

/// The first line of the file at `path` without its line end (LF or CR LF);
/// an empty one is refused. The secret never appears in the fault.
std::expected<std::string, SecretFault> read_secret_line(const std::string& path);
