#pragma once

#include <fcntl.h>

#include <cstdlib>

#include "common/console.h"

/// A console that sends the program's lines to /dev/null for the whole fuzz
/// run; they would only slow the fuzzer down.
inline Console& discarded_console() {
  static Console console = [] {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    return Console{.out_fd = fd, .err_fd = fd};
  }();
  return console;
}
