#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/console.h"

/// Test helper: sends standard output lines to a temporary file while it
/// lives and restores descriptor 1 afterwards.
struct CapturedOut {
  FILE* file = std::tmpfile();
  CapturedOut() { console_set_out_fd(fileno(file)); }
  ~CapturedOut() {
    console_set_out_fd(-1);
    std::fclose(file);
  }
  CapturedOut(const CapturedOut&) = delete;
  CapturedOut& operator=(const CapturedOut&) = delete;

  /// Everything written so far.
  std::string text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(fileno(file), buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }
};
