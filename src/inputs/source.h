#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "common/fd.h"

/// A descriptor a source opened: ready to read, or a TCP connect still under
/// way (it becomes writable when the attempt ends).
struct Opened {
  Fd fd;
  bool connecting = false;
};

/// One input of the run: how it opens, what it says and what it does with
/// the bytes it reads. The link around it connects, reads and reconnects.
struct Source {
  std::string opening_line;    ///< printed before each attempt
  std::string failure_prefix;  ///< printed before the reason an attempt failed
  std::string closed_line;     ///< printed at the end of the stream
  /// Begins an attempt; the reason it failed otherwise.
  std::function<std::expected<Opened, std::string>()> open;
  /// Once open, before the first read (keep-alive, the monitor request, the
  /// ready line). An error is fatal: the run ends with it.
  std::function<std::expected<void, std::string>(int fd)> start;
  /// Takes the bytes of one read; false when the stream cannot go on (its
  /// framing is lost), after saying why.
  std::function<bool(std::span<const uint8_t> bytes)> take;
  /// Forgets everything of the connection that ended.
  std::function<void()> reset;
};

/// Begins a TCP connect to the address literal `ip` and `port`; the system
/// error text of a connect that failed at once otherwise.
std::expected<Opened, std::string> open_tcp(const std::string& ip, uint16_t port);
