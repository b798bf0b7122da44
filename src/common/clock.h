#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

/// The run's cache of the local time-of-day text: local time is a function of
/// the second, so the text is formatted once per second of the clock rather
/// than once per frame.
struct ClockCache {
  std::time_t second = -1;
  char text[16] = {};
  std::size_t length = 0;
};

/// The local time (system time zone) of `second` as "%H:%M:%S", for example
/// 14:03:09; `cache` then holds `second`. The view stays valid until the next
/// call with `cache`.
std::string_view time_of_day_at(ClockCache& cache, std::time_t second);

/// time_of_day_at the wall clock's second now.
std::string_view local_time_of_day(ClockCache& cache);

/// The wall-clock time now, in microseconds since 1970 UTC.
int64_t unix_micros_now();

/// The second (since 1970 UTC) that the microsecond `unix_us` falls in,
/// rounded down also before 1970.
std::time_t second_of_micros(int64_t unix_us);
