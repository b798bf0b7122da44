/*
 * Formats local time of day through a caller-owned cache and turns wall-clock microseconds into
 * whole seconds.
 */
#include "common/clock.h"

#include <chrono>

std::string_view time_of_day_at(ClockCache& cache, std::time_t second) {
  if (second != cache.second) {
    std::tm local{};
    localtime_r(&second, &local);
    cache.length = std::strftime(cache.text, sizeof cache.text, "%H:%M:%S", &local);
    cache.second = second;
  }
  return {cache.text, cache.length};
}

std::string_view local_time_of_day(ClockCache& cache) {
  return time_of_day_at(cache, std::time(nullptr));
}

int64_t unix_micros_now() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::time_t second_of_micros(int64_t unix_us) {
  constexpr int64_t MICROS_PER_SECOND = 1000000;
  const int64_t second = unix_us / MICROS_PER_SECOND;
  // Division truncates toward zero, so a negative remainder needs one second less: -1000001 gives
  // -1 remainder -1, hence -2, while -1000000 stays -1.
  return static_cast<std::time_t>(unix_us % MICROS_PER_SECOND < 0 ? second - 1 : second);
}
