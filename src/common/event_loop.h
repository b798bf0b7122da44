#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

/// Called with the poll events (POLLIN, POLLOUT, POLLERR, POLLHUP...) that
/// made a watched descriptor ready.
using ReadyCallback = std::function<void(short revents)>;
/// Called once when a timer is due.
using TimerCallback = std::function<void()>;

/// A descriptor the loop watches.
struct LoopWatch {
  int fd = -1;
  short events = 0;
  ReadyCallback ready;
};

/// A timer the loop fires once.
struct LoopTimer {
  uint64_t id = 0;
  int64_t due_ms = 0;  ///< on the monotonic clock of loop_now_ms
  TimerCallback fire;
};

/// The run's one loop: every descriptor and timer of the run, served on one
/// thread. Callbacks may add and remove watches and timers, their own among
/// them.
struct EventLoop {
  std::vector<LoopWatch> watches;
  std::vector<LoopTimer> timers;
  uint64_t next_timer_id = 1;
  std::vector<pollfd> polled;  ///< reused by every turn
  bool stopped = false;
};

/// Milliseconds on the monotonic clock (never goes back, unaffected by
/// changes of the wall clock).
int64_t loop_now_ms();

/// Watches `fd` for `events`, replacing an earlier watch of the same
/// descriptor. `ready` is called while the descriptor is ready.
void loop_watch(EventLoop& loop, int fd, short events, ReadyCallback ready);

/// Stops watching `fd`; nothing when it is not watched. Call before closing it.
void loop_unwatch(EventLoop& loop, int fd);

/// Fires `fire` once, `delay_ms` from now (0: at the next turn). Returns the
/// timer's id, never 0.
uint64_t loop_after(EventLoop& loop, int64_t delay_ms, TimerCallback fire);

/// Cancels the timer `id`; nothing when it has fired or never existed (0).
void loop_cancel(EventLoop& loop, uint64_t id);

/// Waits until a watched descriptor is ready or a timer is due, or for at
/// most `max_wait_ms` (-1: no limit), and serves what is ready: the
/// descriptors first, in the order they were watched, then the due timers,
/// earliest first. Returns false, without waiting, when nothing is watched
/// and no timer is set.
bool loop_turn(EventLoop& loop, int max_wait_ms = -1);

/// Serves the loop until loop_stop is called or nothing is left to wait for.
void loop_run(EventLoop& loop);

/// Makes loop_run return after the current callback.
void loop_stop(EventLoop& loop);
