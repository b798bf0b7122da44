#pragma once

#include <optional>

/// What the system says of this process, as Prometheus's process metrics
/// name it.
struct ProcessStats {
  double start_time_seconds = 0;     ///< when it started, in Unix seconds
  double resident_memory_bytes = 0;  ///< resident set size
  double cpu_seconds = 0;            ///< user and system CPU time spent
  double open_fds = 0;               ///< descriptors open
};

/// Reads /proc/self/stat and /proc/stat (start time), /proc/self/statm
/// (resident size), getrusage (CPU time) and /proc/self/fd (open
/// descriptors, the one used to list them not counted); none when /proc
/// cannot be read.
std::optional<ProcessStats> read_process_stats();
