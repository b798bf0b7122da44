#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// What a line of the frame log holds: a UI frame of plain text (pid 0xF0)
/// with its information, or any other frame named by its type.
enum class LogKind { UI, OTHER };

/// One line of the frame log, read back.
struct LogRecord {
  int64_t unix_ms = 0;  ///< when the frame was received, milliseconds since 1970 UTC
  int channel = 0;      ///< the channel (KISS port) it was heard on
  LogKind kind = LogKind::UI;
  /// The addresses as written: "N0CALL-9>APRS,WIDE1-1*,WIDE2-1".
  std::string addresses;
  /// For a UI line, the frame rebuilt: the addresses with the command bits of
  /// a command frame, the reserved bits set and the H bit of every hop up to
  /// the one marked '*', then control 0x03, pid 0xF0 and the information.
  /// Empty for another frame.
  std::vector<uint8_t> ax25;
  /// For another frame, its type as the listing names it ("I R0 S1", "RR R3",
  /// "SABM"); empty for a UI line.
  std::string frame_type;
};

/// Appends the log line of the AX.25 frame `ax25` (no checksum) received at
/// `unix_ms` on `channel`, line feed included:
/// "2027-01-03T05:08:27.123Z 0 N0CALL-9>APRS,WIDE1-1*,WIDE2-1:{info}" (UTC
/// time with milliseconds, the channel, the source, '>' and the TNC2 path as
/// tnc2_path writes it). A UI frame with pid 0xF0 gives its information after
/// the ':', every byte below 0x20, 0x7F and '<' written as "<0xNN>" (two
/// lower-case hex digits), every other byte as it is; any other frame gives
/// "<{type}>" there, its type as the listing names it: `frame_type` when
/// the listing has it, else worked out from `ax25`.
/// Nothing when `ax25` has no valid address field and control byte.
void append_log_line(std::string& out, int64_t unix_ms, int channel, std::span<const uint8_t> ax25,
                     std::string_view frame_type = {});

/// Reads one line that append_log_line wrote (with or without its line
/// feed): for a UI line, the frame's bytes as append_log_line was given them
/// when they carried the bits LogRecord::ax25 names. The reason when the line
/// is not such a line.
std::expected<LogRecord, std::string> parse_log_line(std::string_view line);
