#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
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
  int64_t due_ms = 0;  ///< on the loop's clock
  TimerCallback fire;
  uint64_t owner = 0;     ///< the LoopOwner tag it belongs to, 0 for none
  int64_t period_ms = 0;  ///< above 0: the loop re-arms it after each firing
  uint64_t armed = 0;     ///< when it was last armed; orders timers due at the same time
};

/// One arming of a timer in the loop's queue. It is passed over when the
/// timer is gone or has been armed again since (`armed` differs).
struct TimerSlot {
  int64_t due_ms = 0;
  uint64_t armed = 0;
  uint64_t id = 0;
};

/// A clock a test moves by hand. A loop that reads it never waits for a
/// timer: timers come due only when the test moves `now_ms` on.
struct ManualClock {
  int64_t now_ms = 0;
};

/// The run's one loop: every descriptor and timer of the run, served on one
/// thread. Callbacks may add and remove watches and timers, their own among
/// them.
struct EventLoop {
  std::vector<LoopWatch> watches;
  std::unordered_map<uint64_t, LoopTimer> timers;  ///< every timer set, by id
  /// A min-heap of armings by due time, then arming order.
  std::vector<TimerSlot> queue;
  /// Armings since the turn began; they join the queue at the next turn.
  std::vector<TimerSlot> arming;
  uint64_t next_timer_id = 1;
  uint64_t next_arming = 1;
  std::vector<pollfd> polled;  ///< reused by every turn
  bool stopped = false;
  bool serving = false;                ///< a turn is serving descriptors and timers
  int64_t turn_now_ms = 0;             ///< the clock as this turn read it
  const ManualClock* clock = nullptr;  ///< null: the monotonic clock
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
/// now, then one period after the turn it fired in) until loop_cancel is
/// called with the returned id or the owner closes.
uint64_t loop_every(LoopOwner& owner, int64_t period_ms, TimerCallback fire);

/// Cancels every watch and timer of `owner` now; the owner stays usable.
void loop_close(LoopOwner& owner);

/// The loop's clock in milliseconds: inside a turn, the one reading the turn
/// took after its wait, the same for every callback of the turn; outside a
/// turn, the clock now. Timers are due on this clock.
int64_t loop_now(const EventLoop& loop);

/// Makes the loop read `clock` instead of the monotonic clock (null: the
/// monotonic clock again). The clock must outlive its use.
void loop_use_clock(EventLoop& loop, const ManualClock* clock);

/// Sets the one step the loop runs once per turn just before it waits (the
/// console flush), replacing an earlier one. A step that stops the loop
/// ends the turn there, without waiting or serving anything.
void loop_before_sleep(EventLoop& loop, std::function<void()> step);

/// Milliseconds on the monotonic clock (never goes back, unaffected by
/// changes of the wall clock). Parts on the loop read loop_now instead.
int64_t loop_now_ms();

/// Watches `fd` for `events`, replacing an earlier watch of the same
/// descriptor. `ready` is called while the descriptor is ready.
void loop_watch(EventLoop& loop, int fd, short events, ReadyCallback ready);

/// Stops watching `fd`; nothing when it is not watched. Call before closing it.
void loop_unwatch(EventLoop& loop, int fd);

/// Fires `fire` once, `delay_ms` from loop_now (0: at the next turn; a timer
/// armed inside a turn never fires in that turn). Returns the timer's id,
/// never 0.
uint64_t loop_after(EventLoop& loop, int64_t delay_ms, TimerCallback fire);

/// Cancels the timer `id`, a repeating one too, also from its own callback;
/// nothing when it has fired or never existed (0).
void loop_cancel(EventLoop& loop, uint64_t id);

/// Runs the pre-sleep step, waits until a watched descriptor is ready or a
/// timer is due, or for at most `max_wait_ms` (-1: no limit), reads the
/// clock once and serves what is ready: the descriptors first, in the order
/// they were watched, then the timers armed before the turn that are due at
/// that reading, earliest first and in arming order among equals. Returns
/// false, without waiting, when nothing is watched and no timer is set.
bool loop_turn(EventLoop& loop, int max_wait_ms = -1);

/// Serves the loop until loop_stop is called or nothing is left to wait for.
void loop_run(EventLoop& loop);

/// Makes loop_run return after the current callback.
void loop_stop(EventLoop& loop);
