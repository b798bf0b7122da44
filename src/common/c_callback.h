#pragma once

#include <exception>
#include <optional>
#include <string>

/// Keeps `what` in `failure` unless a failure is kept already; "out of
/// memory" when even the text cannot be kept.
void keep_failure(std::optional<std::string>& failure, const char* what) noexcept;

/// Runs `body` inside a callback that a C library calls, where no exception
/// may pass: one that `body` throws is caught and its text kept in `failure`
/// (by keep_failure), for the caller of the library to report once the
/// library returns. True when `body` ran through.
template <typename Body>
bool run_contained(std::optional<std::string>& failure, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    keep_failure(failure, e.what());
  } catch (...) {
    keep_failure(failure, "unknown exception");
  }
  return false;
}
