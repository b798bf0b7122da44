#pragma once

#include <cstddef>
#include <string_view>

/// Which call writes to a descriptor: a socket is written with send and
/// MSG_NOSIGNAL, so a peer that has gone is EPIPE and never a signal.
enum class WriteCall { WRITE, SEND };

/// What write_all does when a non-blocking descriptor takes nothing more for
/// now.
enum class WhenFull {
  WAIT,  ///< wait until it takes more, as a blocking descriptor would
  STOP,  ///< stop there: the rest is the caller's to write later
};

/// How far write_all got: the first `written` bytes went out. `error` is 0
/// when all did, EAGAIN when a full descriptor stopped it (WhenFull::STOP),
/// else the error number of the failed write (or of the wait for room). A write that took no bytes
/// ends it with `error` 0 and `written` short of the whole.
struct WriteResult {
  std::size_t written = 0;
  int error = 0;
};

/// Writes `bytes` to `fd` with `call`, continuing partial writes and
/// retrying interrupted ones; a full descriptor is handled as `when_full`
/// says.
WriteResult write_all(int fd, std::string_view bytes, WriteCall call, WhenFull when_full);
