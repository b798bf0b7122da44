#include "common/clock.h"

#include <chrono>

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

int64_t unix_micros_now() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
