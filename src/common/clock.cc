#include "common/clock.h"

#include <ctime>

std::string_view local_time_of_day() {
  // Local time is a function of the second, so the text is formatted once
  // per second rather than once per call.
  static std::time_t cached_second = -1;
  static char cached[16];
  static std::size_t cached_len = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm local{};
    localtime_r(&now, &local);
    cached_len = std::strftime(cached, sizeof cached, "%H:%M:%S", &local);
    cached_second = now;
  }
  return {cached, cached_len};
}
