#pragma once

#include <fcntl.h>

#include <cstdlib>

#include "common/console.h"

/// Sends the program's standard-output lines to /dev/null for the whole fuzz
/// run; they would only slow the fuzzer down.
inline void discard_console() {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  console_set_out_fd(fd);
}
