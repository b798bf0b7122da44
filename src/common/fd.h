#pragma once

#include <utility>

struct Fd;

/// Closes the descriptor `held` owns, if any, and makes it own `owned`.
void fd_reset(Fd& held, int owned = -1);

/// Owns one open descriptor and closes it when it goes out of scope or is
/// replaced; -1 holds none. Moved, never copied.
struct Fd {
  int fd = -1;

  Fd() = default;
  explicit Fd(int owned) : fd(owned) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) fd_reset(*this, std::exchange(other.fd, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { fd_reset(*this); }
};

/// Gives up ownership: returns the descriptor, which the caller must close.
inline int fd_release(Fd& held) {
  return std::exchange(held.fd, -1);
}
