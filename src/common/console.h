#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Standard output text held until a flush writes it.
inline constexpr std::size_t CONSOLE_HOLD_LIMIT = 64 * 1024;

/// The longest line written to a journal stream, its priority prefix and line
/// feed included; a longer line goes out in pieces, each with its own prefix.
inline constexpr std::size_t JOURNAL_LINE_MAX = 4096;

/// The run's console: where standard output and standard error go, and the
/// standard output text not yet written. Lines are collected and written in
/// one go by console_flush, which the run calls each time its loop is about
/// to wait and before anything that can reorder output (a line on standard
/// error, a connection closed, the end of the program), so no complete line
/// is held across a wait and the two streams keep their order.
struct Console {
  int out_fd = 1;
  int err_fd = 2;
  std::string pending;  ///< standard output text not yet written
  /// Standard output is the journal: console_flush starts every line it
  /// writes with <6>, so text heard on the air can never stand first in a
  /// line and set the priority itself; lines longer than JOURNAL_LINE_MAX
  /// are cut, each piece with its own <6>.
  bool out_journal = false;
  /// Standard error is the journal: every line starts with <4>, the fatal
  /// line with <3>, cut as on standard output.
  bool err_journal = false;
  /// A standard output that fails with EPIPE (its reader gone) sets
  /// out_gone, for a run that has nothing else to do and then ends with
  /// status 0.
  bool end_when_out_gone = false;
  /// The reader of standard output is gone and end_when_out_gone is set.
  bool out_gone = false;
};

/// Sets out_journal and err_journal for those of out_fd and err_fd that are
/// the journal stream named by `journal_stream` (the value of JOURNAL_STREAM
/// that systemd sets: the stream's device and inode numbers in decimal,
/// "DEVICE:INODE"). A null, empty or malformed value, or another file, leaves
/// the flag off and the output byte for byte as it is.
void console_detect_journal(Console& console, const char* journal_stream);

/// Appends `line` and a line feed to the console's standard output. More
/// than CONSOLE_HOLD_LIMIT bytes held are written at once.
void out_line(Console& console, std::string_view line);

/// Appends already line-terminated `text` (one or more whole lines), as
/// out_line.
void out_text(Console& console, std::string_view text);

/// Writes the held standard output text. A standard output that can no
/// longer be written (a closed pipe) is not an error: the text is dropped and
/// the program goes on; when end_when_out_gone is set and the reader is gone
/// (EPIPE), out_gone is set for the run to end.
void console_flush(Console& console);

/// Flushes standard output, then writes `line` and a line feed to standard
/// error, unbuffered.
void err_line(Console& console, std::string_view line);

/// As err_line, for the line of a fatal error that ends the program (priority
/// <3> in the journal).
void fatal_line(Console& console, std::string_view line);
