/*
 * Serves descriptors and timers on one thread around poll. A turn runs the pre-sleep step, moves
 * new armings into a heap, polls, reads the clock once, then calls back ready descriptors before
 * due timers. The timers map is the truth about which timers exist; heap slots are mere hints,
 * checked against it before use, so cancelling never searches the heap. Owners mark their watches
 * and timers with a tag, and closing one erases whatever carries it.
 */
#include "common/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <ctime>

namespace {

// The longest single wait; a timer further off is waited for in steps.
constexpr int64_t LONGEST_WAIT_MS = 24 * 60 * 60 * 1000;
// Slots of cancelled timers are dropped when they reach the front; the queue
// is rebuilt when they outnumber the live timers by this much.
constexpr std::size_t QUEUE_SLACK = 64;

std::vector<LoopWatch>::iterator find_watch(EventLoop& loop, int fd) {
  return std::find_if(loop.watches.begin(), loop.watches.end(),
                      [fd](const LoopWatch& w) { return w.fd == fd; });
}

int64_t read_clock(const EventLoop& loop) {
  return loop.clock != nullptr ? loop.clock->now_ms : loop_now_ms();
}

// The heap's order: the front is the earliest, the first armed among equals.
bool later(const TimerSlot& a, const TimerSlot& b) {
  return a.due_ms != b.due_ms ? a.due_ms > b.due_ms : a.armed > b.armed;
}

// A cancelled timer has left the map, and a re-armed one carries a newer arming number, so in both
// cases the old slot no longer matches.
bool live(const EventLoop& loop, const TimerSlot& slot) {
  const auto timer = loop.timers.find(slot.id);
  return timer != loop.timers.end() && timer->second.armed == slot.armed;
}

void arm(EventLoop& loop, LoopTimer& timer, int64_t due_ms) {
  timer.due_ms = due_ms;
  timer.armed = loop.next_arming++;
  // Goes to `arming`, not to the heap, so a zero-delay timer set by a callback waits for the next
  // turn instead of keeping this one firing forever.
  loop.arming.push_back(TimerSlot{.due_ms = due_ms, .armed = timer.armed, .id = timer.id});
}

uint64_t add_timer(EventLoop& loop, LoopTimer timer, int64_t delay_ms) {
  timer.id = loop.next_timer_id++;
  LoopTimer& added = loop.timers[timer.id] = std::move(timer);
  arm(loop, added, loop_now(loop) + std::max<int64_t>(0, delay_ms));
  return added.id;
}

void rebuild_queue(EventLoop& loop) {
  loop.queue.clear();
  for (const auto& [id, timer] : loop.timers)
    loop.queue.push_back(TimerSlot{.due_ms = timer.due_ms, .armed = timer.armed, .id = id});
  std::make_heap(loop.queue.begin(), loop.queue.end(), later);
}

// The armings made since the last turn join the queue.
void queue_armed(EventLoop& loop) {
  // With 10 timers set, the 85th slot triggers a rebuild. The map already holds the new timers, so
  // the rebuild covers the armings too and they can simply be cleared below.
  if (loop.queue.size() + loop.arming.size() > 2 * loop.timers.size() + QUEUE_SLACK) {
    rebuild_queue(loop);
  } else {
    for (const TimerSlot& slot : loop.arming) {
      if (!live(loop, slot)) continue;
      loop.queue.push_back(slot);
      std::push_heap(loop.queue.begin(), loop.queue.end(), later);
    }
  }
  loop.arming.clear();
}

void drop_front(EventLoop& loop) {
  std::pop_heap(loop.queue.begin(), loop.queue.end(), later);
  loop.queue.pop_back();
}

// How long poll may wait: until the earliest timer, at most `max_wait_ms`.
// On a manual clock only a timer already due cuts the wait short.
int wait_for(EventLoop& loop, int max_wait_ms) {
  while (!loop.queue.empty() && !live(loop, loop.queue.front())) drop_front(loop);
  // A negative limit passes through and poll then waits without end.
  if (loop.queue.empty()) return max_wait_ms;
  const int64_t left = std::max<int64_t>(0, loop.queue.front().due_ms - read_clock(loop));
  if (left == 0) return 0;
  // Without watches nothing could end the wait, since real time does not move a manual clock.
  if (loop.clock != nullptr) return loop.watches.empty() ? 0 : max_wait_ms;
  // With 800 ms left, a limit of 500 gives 500, and a limit of -1 gives 800.
  if (max_wait_ms >= 0 && left > max_wait_ms) return max_wait_ms;
  return static_cast<int>(std::min(left, LONGEST_WAIT_MS));
}

void serve_ready(EventLoop& loop, const std::vector<pollfd>& polled) {
  for (const pollfd& p : polled) {
    if (p.revents == 0 || loop.stopped) continue;
    auto watch = find_watch(loop, p.fd);
    // An earlier callback may have dropped this watch or changed its events.
    if (watch == loop.watches.end() || watch->events != p.events) continue;
    // A copy: the callback may replace or drop its own watch.
    const ReadyCallback ready = watch->ready;
    ready(p.revents);
  }
}

void fire(EventLoop& loop, LoopTimer& timer) {
  const uint64_t id = timer.id;
  // Moved out of the map because the callback may cancel its own timer, which would destroy the
  // function while it runs.
  TimerCallback fire = std::move(timer.fire);
  if (timer.period_ms <= 0) {
    // `timer` is a dangling reference from here on, which is why the id was copied first.
    loop.timers.erase(id);
    fire();
    return;
  }
  // Counts from this turn's reading, so missed periods are not made up: due at 1000 with period
  // 100 but served at 1250, it is next due at 1350.
  arm(loop, timer, loop.turn_now_ms + timer.period_ms);
  fire();
  // The callback may have cancelled its own timer.
  if (auto kept = loop.timers.find(id); kept != loop.timers.end())
    kept->second.fire = std::move(fire);
}

void fire_due_timers(EventLoop& loop) {
  while (!loop.stopped && !loop.queue.empty() && loop.queue.front().due_ms <= loop.turn_now_ms) {
    const TimerSlot slot = loop.queue.front();
    drop_front(loop);
    auto timer = loop.timers.find(slot.id);
    // Checked for each slot, since a callback earlier in this turn may have cancelled this timer.
    if (timer != loop.timers.end() && timer->second.armed == slot.armed) fire(loop, timer->second);
  }
}

}  // namespace

int64_t loop_now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void loop_watch(EventLoop& loop, int fd, short events, ReadyCallback ready) {
  auto watch = find_watch(loop, fd);
  if (watch != loop.watches.end()) {
    watch->events = events;
    watch->ready = std::move(ready);
    return;
  }
  loop.watches.push_back(LoopWatch{.fd = fd, .events = events, .ready = std::move(ready)});
}

void loop_unwatch(EventLoop& loop, int fd) {
  auto watch = find_watch(loop, fd);
  if (watch != loop.watches.end()) loop.watches.erase(watch);
}

uint64_t loop_after(EventLoop& loop, int64_t delay_ms, TimerCallback fire) {
  return add_timer(loop, LoopTimer{.fire = std::move(fire)}, delay_ms);
}

void loop_cancel(EventLoop& loop, uint64_t id) {
  loop.timers.erase(id);
}

bool loop_turn(EventLoop& loop, int max_wait_ms) {
  if (loop.watches.empty() && loop.timers.empty()) return false;
  if (loop.before_sleep) loop.before_sleep();
  // Still true, as there is work left; loop_run ends on the flag instead.
  if (loop.stopped) return true;
  // Comes after the pre-sleep step so that a timer set there already counts for this wait.
  queue_armed(loop);
  std::vector<pollfd>& polled = loop.polled;
  polled.clear();
  // A snapshot: callbacks can change `watches` while the results are being walked.
  for (const LoopWatch& w : loop.watches) polled.push_back(pollfd{w.fd, w.events, 0});
  const int n = ::poll(polled.data(), polled.size(), wait_for(loop, max_wait_ms));
  loop.turn_now_ms = read_clock(loop);
  loop.serving = true;
  if (n > 0) serve_ready(loop, polled);
  // A signal that cut the wait short is served through its own descriptor.
  fire_due_timers(loop);
  loop.serving = false;
  return true;
}

void loop_run(EventLoop& loop) {
  // A stop requested before this call is forgotten.
  loop.stopped = false;
  while (!loop.stopped && loop_turn(loop)) {
  }
}

void loop_stop(EventLoop& loop) {
  loop.stopped = true;
}

LoopOwner::LoopOwner(EventLoop& owner_loop) : loop(&owner_loop), tag(owner_loop.next_owner_tag++) {}

LoopOwner::LoopOwner(LoopOwner&& other) noexcept : loop(other.loop), tag(other.tag) {
  // With a null loop the moved-from owner's destructor does nothing; otherwise it would cancel
  // what now belongs to this one.
  other.loop = nullptr;
  other.tag = 0;
}

LoopOwner& LoopOwner::operator=(LoopOwner&& other) noexcept {
  if (this != &other) {
    // Cancels what this owner held before it takes over the other tag.
    loop_close(*this);
    loop = other.loop;
    tag = other.tag;
    other.loop = nullptr;
    other.tag = 0;
  }
  return *this;
}

LoopOwner::~LoopOwner() {
  loop_close(*this);
}

void loop_watch(LoopOwner& owner, int fd, short events, ReadyCallback ready) {
  loop_watch(*owner.loop, fd, events, std::move(ready));
  // Set after the call, so a watch that was replaced also passes to this owner.
  find_watch(*owner.loop, fd)->owner = owner.tag;
}

uint64_t loop_after(LoopOwner& owner, int64_t delay_ms, TimerCallback fire) {
  return add_timer(*owner.loop, LoopTimer{.fire = std::move(fire), .owner = owner.tag}, delay_ms);
}

uint64_t loop_every(LoopOwner& owner, int64_t period_ms, TimerCallback fire) {
  // A period of 0 would make `fire` treat the timer as a one-shot and erase it.
  const int64_t period = std::max<int64_t>(1, period_ms);
  return add_timer(*owner.loop,
                   LoopTimer{.fire = std::move(fire), .owner = owner.tag, .period_ms = period},
                   period);
}

void loop_close(LoopOwner& owner) {
  if (owner.loop == nullptr) return;
  // The tag is kept, so later additions through this owner work and can be closed again.
  std::erase_if(owner.loop->watches, [&](const LoopWatch& w) { return w.owner == owner.tag; });
  std::erase_if(owner.loop->timers,
                [&](const auto& entry) { return entry.second.owner == owner.tag; });
}

int64_t loop_now(const EventLoop& loop) {
  return loop.serving ? loop.turn_now_ms : read_clock(loop);
}

void loop_use_clock(EventLoop& loop, const ManualClock* clock) {
  loop.clock = clock;
}

void loop_before_sleep(EventLoop& loop, std::function<void()> step) {
  loop.before_sleep = std::move(step);
}
