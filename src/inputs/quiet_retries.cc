/*
 * Decides which lines of a reconnect attempt are printed. Each attempt is one call of
 * retries_opening, then one of retries_failed or retries_connected; the first sets `holding` from
 * the failures before it, and the other two act on it and clear it. The caller passes the times
 * in, so no clock is read here.
 */
#include "inputs/quiet_retries.h"

#include <array>

namespace {

bool quiet(const QuietRetries& q) {
  return q.on && q.failed >= QUIET_AFTER_FAILURES;
}

std::string summary_line(const QuietRetries& q) {
  return "Still not connected: " + std::to_string(q.failed) + " attempts failed since " +
         utc_time_text(q.since) + " (last: " + q.reason + ")";
}

}  // namespace

void retries_opening(QuietRetries& q, Console& console, std::string_view line, int64_t now_ms) {
  if (q.down_since_ms < 0) q.down_since_ms = now_ms;
  q.holding = quiet(q);
  if (q.holding) {
    q.held = line;
  } else {
    out_line(console, line);
  }
}

bool retries_failed(QuietRetries& q, Console& console, std::string_view prefix,
                    const std::string& reason, int64_t now_ms, std::time_t wall) {
  // The check of the count keeps a first failure with an empty reason from matching the initial
  // empty `reason`.
  const bool same = q.failed > 0 && reason == q.reason;
  if (!same) {
    q.failed = 0;
    q.reason = reason;
    q.since = wall;
  }
  ++q.failed;
  // Not reset by a new reason: four "refused" and two "timed out" give failed 2 and failed_down 6.
  ++q.failed_down;
  const bool held = q.holding && same;
  // A new reason ends the silence, so the opening line held for this attempt is printed late,
  // ahead of its failure.
  if (q.holding && !held) out_line(console, q.held);
  q.holding = false;
  if (!held) {
    err_line(console, std::string(prefix) + reason);
    q.said_ms = now_ms;
    return true;
  }
  // Measured from the last line printed: with failures every 5 s from 0 s, the third is printed at
  // 10 s and the first summary comes at 610 s, with the 123rd.
  if (now_ms - q.said_ms >= QUIET_SUMMARY_MS) {
    err_line(console, summary_line(q));
    q.said_ms = now_ms;
  }
  return false;
}

void retries_connected(QuietRetries& q, Console& console, int64_t now_ms) {
  if (q.holding) {
    out_line(console, q.held);
    out_line(console, "Connected after " + down_time_text(now_ms - q.down_since_ms) + " down (" +
                          std::to_string(q.failed_down) + " attempts failed)");
  }
  q = QuietRetries{.on = q.on};
}

void retries_down(QuietRetries& q, int64_t now_ms) {
  q.down_since_ms = now_ms;
}

std::string down_time_text(int64_t ms) {
  struct Unit {
    int64_t seconds;
    const char* name;
  };
  constexpr std::array<Unit, 4> UNITS{{{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}}};
  const int64_t total = ms / 1000;
  std::size_t first = 0;
  while (first + 1 < UNITS.size() && total < UNITS[first].seconds) ++first;
  const int64_t high = total / UNITS[first].seconds;
  std::string text = std::to_string(high) + " " + UNITS[first].name;
  if (first + 1 < UNITS.size()) {
    const Unit& next = UNITS[first + 1];
    // 3725 s gives 1 h, then 125 / 60 = 2 min; the 5 s left are dropped.
    text += " " + std::to_string(total % UNITS[first].seconds / next.seconds) + " " + next.name;
  }
  return text;
}

std::string utc_time_text(std::time_t t) {
  std::tm tm{};
  char buf[32];
  if (!::gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return "an unknown time";
  return buf;
}
