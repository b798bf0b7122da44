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
  uint64_t owner = 0;  ///< the LoopOwner tag it belongs to, 0 for none
};

/// A timer the loop fires once, or every period_ms when that is above 0.
struct LoopTimer {
  uint64_t id = 0;
  int64_t due_ms = 0;  ///< on the monotonic clock of loop_now_ms
  TimerCallback fire;
  uint64_t owner = 0;     ///< the LoopOwner tag it belongs to, 0 for none
  int64_t period_ms = 0;  ///< above 0: the loop re-arms it after each firing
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
  uint64_t next_owner_tag = 1;
  /// Run once per turn, just before the loop waits.
  std::function<void()> before_sleep;
};

/// One part of the run on the loop: the watches and timers it adds through
/// its owner are all cancelled when the owner is closed or destroyed, so no
/// callback of a part that is gone can run. Move-only; the loop must outlive
/// it.
struct LoopOwner {
  EventLoop* loop = nullptr;
  uint64_t tag = 0;
  LoopOwner() = default;
  explicit LoopOwner(EventLoop& loop);
  LoopOwner(LoopOwner&& other) noexcept;
  LoopOwner& operator=(LoopOwner&& other) noexcept;
  LoopOwner(const LoopOwner&) = delete;
  LoopOwner& operator=(const LoopOwner&) = delete;
  ~LoopOwner();
};

/// Watches `fd` for `owner`, as loop_watch does.
void loop_watch(LoopOwner& owner, int fd, short events, ReadyCallback ready);

/// Fires `fire` once, `delay_ms` from now, for `owner`, as loop_after does.
uint64_t loop_after(LoopOwner& owner, int64_t delay_ms, TimerCallback fire);

/// Fires `fire` every `period_ms` (at least 1; the first time one period from
/// now) until loop_cancel is called with the returned id or the owner closes.
uint64_t loop_every(LoopOwner& owner, int64_t period_ms, TimerCallback fire);

/// Cancels every watch and timer of `owner` now; the owner stays usable.
void loop_close(LoopOwner& owner);

/// The loop's reading of its clock in this turn, in milliseconds.
int64_t loop_now(const EventLoop& loop);

/// Sets the one step the loop runs before each wait (the console flush),
/// replacing an earlier one.
void loop_before_sleep(EventLoop& loop, std::function<void()> step);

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
