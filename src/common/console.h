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

/// Returns `text` (UTF-8) with every C0 control character, DEL and C1 control
/// character (U+0080 to U+009F) replaced by U+FFFD, so that text that came off
/// the radio cannot drive the operator's terminal.
std::string terminal_safe(std::string_view text);

/// Appends terminal_safe of `text` to `out`.
void append_terminal_safe(std::string& out, std::string_view text);
