#include "common/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

std::vector<LoopWatch>::iterator find_watch(EventLoop& loop, int fd) {
  return std::find_if(loop.watches.begin(), loop.watches.end(),
                      [fd](const LoopWatch& w) { return w.fd == fd; });
}

// How long poll may wait: until the earliest timer, at most `max_wait_ms`.
int wait_for(const EventLoop& loop, int max_wait_ms) {
  if (loop.timers.empty()) return max_wait_ms;
  const auto earliest =
      std::min_element(loop.timers.begin(), loop.timers.end(),
                       [](const LoopTimer& a, const LoopTimer& b) { return a.due_ms < b.due_ms; });
  const int64_t left = std::max<int64_t>(0, earliest->due_ms - loop_now_ms());
  if (max_wait_ms >= 0 && left > max_wait_ms) return max_wait_ms;
  return static_cast<int>(std::min<int64_t>(left, 24 * 60 * 60 * 1000));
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

void fire_due_timers(EventLoop& loop) {
  const int64_t now = loop_now_ms();
  for (;;) {
    if (loop.stopped) return;
    auto due = std::min_element(
        loop.timers.begin(), loop.timers.end(),
        [](const LoopTimer& a, const LoopTimer& b) { return a.due_ms < b.due_ms; });
    if (due == loop.timers.end() || due->due_ms > now) return;
    if (due->period_ms > 0) {
      due->due_ms = now + due->period_ms;
      const TimerCallback fire = due->fire;
      fire();
      continue;
    }
    const TimerCallback fire = std::move(due->fire);
    loop.timers.erase(due);
    fire();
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
  const uint64_t id = loop.next_timer_id++;
  loop.timers.push_back(LoopTimer{
      .id = id, .due_ms = loop_now_ms() + std::max<int64_t>(0, delay_ms), .fire = std::move(fire)});
  return id;
}

void loop_cancel(EventLoop& loop, uint64_t id) {
  if (id == 0) return;
  auto timer = std::find_if(loop.timers.begin(), loop.timers.end(),
                            [id](const LoopTimer& t) { return t.id == id; });
  if (timer != loop.timers.end()) loop.timers.erase(timer);
}

bool loop_turn(EventLoop& loop, int max_wait_ms) {
  if (loop.watches.empty() && loop.timers.empty()) return false;
  std::vector<pollfd>& polled = loop.polled;
  polled.clear();
  for (const LoopWatch& w : loop.watches) polled.push_back(pollfd{w.fd, w.events, 0});
  if (loop.before_sleep) loop.before_sleep();
  const int n = ::poll(polled.data(), polled.size(), wait_for(loop, max_wait_ms));
  if (n > 0) serve_ready(loop, polled);
  // A signal that cut the wait short is served through its own descriptor.
  fire_due_timers(loop);
  return true;
}

void loop_run(EventLoop& loop) {
  loop.stopped = false;
  while (!loop.stopped && loop_turn(loop)) {
  }
}

void loop_stop(EventLoop& loop) {
  loop.stopped = true;
}

LoopOwner::LoopOwner(EventLoop& owner_loop) : loop(&owner_loop), tag(owner_loop.next_owner_tag++) {}

LoopOwner::LoopOwner(LoopOwner&& other) noexcept : loop(other.loop), tag(other.tag) {
  other.loop = nullptr;
  other.tag = 0;
}

LoopOwner& LoopOwner::operator=(LoopOwner&& other) noexcept {
  if (this != &other) {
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
  find_watch(*owner.loop, fd)->owner = owner.tag;
}

uint64_t loop_after(LoopOwner& owner, int64_t delay_ms, TimerCallback fire) {
  const uint64_t id = loop_after(*owner.loop, delay_ms, std::move(fire));
  owner.loop->timers.back().owner = owner.tag;
  return id;
}

uint64_t loop_every(LoopOwner& owner, int64_t period_ms, TimerCallback fire) {
  const int64_t period = std::max<int64_t>(1, period_ms);
  const uint64_t id = loop_after(owner, period, std::move(fire));
  owner.loop->timers.back().period_ms = period;
  return id;
}

void loop_close(LoopOwner& owner) {
  if (owner.loop == nullptr) return;
  std::erase_if(owner.loop->watches, [&](const LoopWatch& w) { return w.owner == owner.tag; });
  std::erase_if(owner.loop->timers, [&](const LoopTimer& t) { return t.owner == owner.tag; });
}

int64_t loop_now(const EventLoop&) {
  return loop_now_ms();
}

void loop_before_sleep(EventLoop& loop, std::function<void()> step) {
  loop.before_sleep = std::move(step);
}
