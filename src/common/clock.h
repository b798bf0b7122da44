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

/// The local wall-clock time now (system time zone) as "%H:%M:%S", for
/// example 14:03:09. The view stays valid until the next call with `cache`.
std::string_view local_time_of_day(ClockCache& cache);

/// The wall-clock time now, in microseconds since 1970 UTC.
int64_t unix_micros_now();
