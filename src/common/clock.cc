/*
 * Formats the time again whenever the second differs from the cached one, so a clock set back also
 * refreshes the text.
 */
#include "common/clock.h"

std::string_view local_time_of_day(ClockCache& cache) {
  std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    std::tm local{};
    localtime_r(&now, &local);
    cache.length = std::strftime(cache.text, sizeof cache.text, "%H:%M:%S", &local);
    cache.second = now;
  }
  return {cache.text, cache.length};
}
