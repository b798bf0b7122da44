#include "common/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Seconds since the boot at which the process started: the 22nd field of
// /proc/self/stat, in clock ticks. The name in parentheses may hold blanks,
// so the fields are counted from its closing parenthesis (the third is the
// first after it).
std::optional<double> started_after_boot() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22; ++n)
    if (!(fields >> field)) return std::nullopt;
  return std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The boot time in Unix seconds ("btime" in /proc/stat).
std::optional<double> boot_time() {
  std::ifstream in("/proc/stat");
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

std::optional<double> resident_bytes() {
  std::ifstream in("/proc/self/statm");
  double size = 0, resident = 0;
  if (!(in >> size >> resident)) return std::nullopt;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::optional<double> open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') count += 1;
  ::closedir(dir);
  return count - 1;  // the listing's own
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

std::optional<ProcessStats> read_process_stats() {
  const auto started = started_after_boot();
  const auto boot = boot_time();
  const auto resident = resident_bytes();
  const auto fds = open_descriptors();
  if (!started || !boot || !resident || !fds) return std::nullopt;
  return ProcessStats{.start_time_seconds = *boot + *started,
                      .resident_memory_bytes = *resident,
                      .cpu_seconds = cpu_seconds(),
                      .open_fds = *fds};
}
