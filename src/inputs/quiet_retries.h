#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/console.h"

/// Failed attempts in a row, with the same reason, that are printed in full
/// before the next ones are held back.
inline constexpr int QUIET_AFTER_FAILURES = 3;
/// While attempts are held back, one summary line at most this often.
inline constexpr int64_t QUIET_SUMMARY_MS = int64_t{10} * 60 * 1000;

/// What the link says about an engine that is away. When standard output is
/// the journal (`on`), after QUIET_AFTER_FAILURES failed attempts in a row
/// with the same reason, each further such attempt prints nothing: neither
/// its opening line, nor its failure line, nor its reconnect line. Instead,
/// every QUIET_SUMMARY_MS a line "Still not connected: N attempts failed
/// since YYYY-MM-DD HH:MM:SS UTC (last: REASON)" goes to standard error, and
/// the attempt that succeeds prints its opening line and "Connected after
/// DURATION down (N attempts failed)". A failure with another reason is
/// printed in full and counts from one again. With `on` false every line is
/// printed, always.
struct QuietRetries {
  bool on = false;
  int failed = 0;              ///< failed attempts in a row with `reason`
  std::string reason;          ///< why the last attempt failed
  std::time_t since = 0;       ///< the wall time of the first of those `failed`
  int64_t down_since_ms = -1;  ///< the loop time the link went down; -1 while it is not
  int64_t failed_down = 0;     ///< failed attempts since it went down, any reason
  int64_t said_ms = 0;         ///< the loop time of the last line printed about them
  bool holding = false;        ///< the running attempt's opening line is held back
  std::string held;            ///< that line
};

/// An attempt begins at `now_ms` with `line`: printed, or held back when the
/// attempts before it went quiet.
void retries_opening(QuietRetries& q, Console& console, std::string_view line, int64_t now_ms);

/// The attempt failed at `now_ms` (wall time `wall`) with `prefix` + `reason`.
/// Prints the held opening line and the failure line, or a summary when one
/// is due, or nothing. True when the attempt's reconnect line is to be
/// printed as well.
bool retries_failed(QuietRetries& q, Console& console, std::string_view prefix,
                    const std::string& reason, int64_t now_ms, std::time_t wall);

/// The attempt connected at `now_ms`: a held opening line is printed with how
/// long the link was down. The count starts again.
void retries_connected(QuietRetries& q, Console& console, int64_t now_ms);

/// The connection that was up ended at `now_ms`: the link is down from then.
void retries_down(QuietRetries& q, int64_t now_ms);

/// A span of milliseconds for a person, to the second and in its two largest
/// units: "45 s", "12 min 5 s", "1 h 2 min", "3 d 4 h".
std::string down_time_text(int64_t ms);

/// The wall time `t` in UTC as "YYYY-MM-DD HH:MM:SS UTC".
std::string utc_time_text(std::time_t t);
