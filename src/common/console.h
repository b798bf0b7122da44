#pragma once

#include <string>
#include <string_view>

/// Writes `line` and a line feed to standard output and flushes it at once, so
/// a reader of a pipe or a file sees every line as soon as it is complete.
/// A standard output that can no longer be written (a closed pipe) is not an
/// error: the line is dropped and the program goes on.
void out_line(std::string_view line);

/// Writes already line-terminated `text` (one or more whole lines) to standard
/// output in one go, with the same guarantees as out_line.
void out_text(std::string_view text);

/// Writes `line` and a line feed to standard error, unbuffered.
void err_line(std::string_view line);

/// Redirects standard output lines to the file descriptor `fd` (tests and
/// benchmarks use it to capture or discard them). -1 restores descriptor 1.
void console_set_out_fd(int fd);
