#include "common/secret_file.h"

#include <cerrno>
#include <fstream>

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

std::expected<std::string, SecretFault> read_secret_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(SecretFault{SecretFaultKind::UNREADABLE, errno});
  std::string line;
  std::getline(in, line);
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return std::unexpected(SecretFault{SecretFaultKind::EMPTY});
  return line;
}

std::string unreadable_secret_text(std::string_view what, const std::string& path, int error) {
  return "cannot read the " + std::string(what) + " file " + path + ": " + sys_error_text(error);
}
