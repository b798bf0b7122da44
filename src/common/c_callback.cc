#include "common/c_callback.h"

void keep_failure(std::optional<std::string>& failure, const char* what) noexcept {
  if (failure) return;
  try {
    failure.emplace(what);
  } catch (...) {
    // Short enough for the string's own buffer: no allocation that could fail.
    failure.emplace("out of memory");
  }
}
