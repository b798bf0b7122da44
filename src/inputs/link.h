#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <functional>

#include "common/console.h"
#include "common/event_loop.h"
#include "common/fd.h"
#include "common/reconnect.h"
#include "common/run_end.h"
#include "inputs/quiet_retries.h"
#include "inputs/source.h"

/// Wait before every new connection attempt.
inline constexpr int RECONNECT_DELAY_MS = 5000;
/// The link's reconnect rule: the same wait every time.
inline constexpr ReconnectPolicy LINK_RECONNECT{
    .first_ms = RECONNECT_DELAY_MS, .max_ms = RECONNECT_DELAY_MS, .growth = Growth::LINEAR};
/// How long a TCP connect may take before it fails with ETIMEDOUT.
inline constexpr int CONNECT_TIMEOUT_MS = 10000;
/// Most bytes taken from the stream by one read.
inline constexpr std::size_t READ_CHUNK = 1024;

/// The run's input: a source behind one reconnecting cycle on the loop. Its
/// address must not change once started; its watch and timers go with it.
struct Link {
  EventLoop& loop;
  Console& console;
  RunEnding& ending;  ///< where a start that fails ends the run
  Source source;
  /// Told of each change of the link's state: true once it is connected (or
  /// open) and read, false when that ends.
  std::function<void(bool up)> told;
  LoopOwner owner = LoopOwner(loop);
  Backoff backoff{.policy = LINK_RECONNECT};
  Fd fd;
  uint64_t timer = 0;  ///< the connect time-out or the wait to reconnect
  bool up = false;     ///< connected (or open) and reading
  std::array<uint8_t, READ_CHUNK> chunk{};
  QuietRetries quiet;  ///< set up by start_link from the console
};

/// Starts the cycle: print the source's opening line, open it (a TCP connect
/// gets CONNECT_TIMEOUT_MS), start it, then hand every read to it until the
/// stream ends, fails or loses its framing; print "Disconnected. Reconnecting
/// in 5000 ms...", wait as LINK_RECONNECT says and begin again, for ever. A
/// failed attempt prints the source's failure prefix and the reason. A start
/// that fails ends the run with status 1 and its error. Console lines are
/// flushed after every read, and before the peer sees a connection closed.
/// When standard output is the journal, the lines of an engine that stays
/// away are held back as QuietRetries says.
void start_link(Link& link);

/// Hands the heap's free pages back to the system. Called when a connection
/// has ended and its state is gone, so that a burst does not leave the
/// process at its high-water mark while it waits to reconnect.
void give_back_memory();
