/*
 * Drives the event loop through timers, watches on pipes, owners that group both, the step before
 * the wait, and stop. Most of the timer tests install a ManualClock, so time passes only when the
 * test changes now_ms and nothing has to sleep. Callbacks note what ran in locals captured by
 * reference, and the test compares that record with the expected order once the turns are over. A
 * false result from loop_turn serves as the sign that no timer or watch is left.
 */
#include "common/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.h"

namespace {

struct Pipe {
  Fd read_end, write_end;
};

// Uses EXPECT_EQ because ASSERT_EQ returns without a value, which a function returning a Pipe
// cannot do. Both descriptors go straight into an Fd, so they are closed when the test's Pipe goes
// out of scope.
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

struct Arming {
  int64_t delay_ms;
  std::string name;
};

struct OrderCase {
  std::string what;
  std::vector<Arming> armed;
  std::vector<std::string> fired;
};

TEST(EventLoop, DueTimersRunInOrderOfDueTimeThenOfArmingInOneTurn) {
  // In the last case the negative delay shares the due time of the 0 ms timer, so arming order
  // puts "zero" first. Were it due 5 ms in the past, "negative" would lead.
  const std::vector<OrderCase> cases = {
      {"due order, not arming order",
       {{30, "c"}, {10, "a"}, {20, "b"}, {0, "now"}},
       {"now", "a", "b", "c"}},
      {"same due time: arming order",
       {{10, "1"},
        {10, "2"},
        {5, "early"},
        {10, "3"},
        {10, "4"},
        {20, "late"},
        {10, "5"},
        {10, "6"},
        {5, "early too"},
        {10, "7"},
        {10, "8"}},
       {"early", "early too", "1", "2", "3", "4", "5", "6", "7", "8", "late"}},
      {"a negative delay is now", {{0, "zero"}, {-5, "negative"}}, {"zero", "negative"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    EventLoop loop;
    ManualClock clock{.now_ms = 1000};
    loop_use_clock(loop, &clock);
    std::vector<std::string> fired;
    for (const Arming& a : c.armed)
      loop_after(loop, a.delay_ms, [&fired, a] { fired.push_back(a.name); });
    // Due at 1001, well before the turn at 1030, so only the cancel keeps it out of the record.
    const uint64_t cancelled = loop_after(loop, 1, [&fired] { fired.push_back("cancelled"); });
    loop_cancel(loop, cancelled);
    // Cancelling id 0 must change nothing: the armed timers are all still expected to fire.
    loop_cancel(loop, 0);
    // Moves the clock from 1000 to 1030, the exact due time of "c" in the first case, so a timer
    // due at the reading itself must run.
    clock.now_ms += 30;
    EXPECT_TRUE(loop_turn(loop, 0));
    EXPECT_EQ(fired, c.fired);
    EXPECT_FALSE(loop_turn(loop, 0)) << "nothing left to wait for";
  }
}

// Both 10 ms timers are due at 510. The first moves the clock to 560, past the third timer's due
// time of 520, yet the second still sees 510 and the third runs only in the next turn.
TEST(EventLoop, OneTurnReadsTheClockOnceAndRunsOnlyWhatIsDueAtThatReading) {
  EventLoop loop;
  ManualClock clock{.now_ms = 500};
  loop_use_clock(loop, &clock);
  EXPECT_EQ(loop_now(loop), 500) << "outside a turn: the clock now";
  std::vector<int64_t> seen;
  loop_after(loop, 10, [&] {
    seen.push_back(loop_now(loop));
    clock.now_ms += 50;  // time that passes inside the turn is not seen by it
  });
  loop_after(loop, 10, [&] { seen.push_back(loop_now(loop)); });
  loop_after(loop, 20, [&] { seen.push_back(-1); });
  clock.now_ms = 510;
  loop_turn(loop, 0);
  EXPECT_EQ(seen, (std::vector<int64_t>{510, 510})) << "the 20 ms one waits for a later reading";
  loop_turn(loop, 0);
  EXPECT_EQ(seen, (std::vector<int64_t>{510, 510, -1}));
}

TEST(EventLoop, AManualClockMovedOnFiresALongTimerWithoutWaiting) {
  EventLoop loop;
  ManualClock clock;
  loop_use_clock(loop, &clock);
  // Nothing is written to this pipe and its write end stays open, so the watch never becomes ready
  // and cannot be what ends the unlimited wait below.
  Pipe idle = make_pipe();
  loop_watch(loop, idle.read_end.fd, POLLIN, [](short) {});
  int64_t fired_at = -1;
  loop_after(loop, 120000, [&] { fired_at = loop_now(loop); });
  loop_turn(loop, 0);
  // One millisecond short of the due time, so this turn must leave the timer armed.
  clock.now_ms += 119999;
  loop_turn(loop, 0);
  EXPECT_EQ(fired_at, -1);
  clock.now_ms += 1;
  // No limit on the wait: only a timer due on the manual clock ends it.
  loop_turn(loop);
  EXPECT_EQ(fired_at, 120000);
}

TEST(EventLoop, ATimerOnTheMonotonicClockIsWaitedFor) {
  EventLoop loop;
  bool fired = false;
  // Read before the timer is armed, so the elapsed time checked at the end covers the whole 20 ms
  // delay.
  const int64_t start = loop_now_ms();
  loop_after(loop, 20, [&] { fired = true; });
  while (!fired && loop_now_ms() - start < 2000) loop_turn(loop, 1000);
  EXPECT_TRUE(fired);
  EXPECT_GE(loop_now_ms() - start, 20);
}

// The timer writes a byte and arms itself again at 0 ms; the reader takes
// the byte. Each turn serves the descriptor, then the timer once.
TEST(EventLoop, ATimerArmedInsideATurnWaitsForTheNextTurnAfterThePoll) {
  EventLoop loop;
  ManualClock clock;
  loop_use_clock(loop, &clock);
  Pipe p = make_pipe();
  std::vector<std::string> seen;
  loop_watch(loop, p.read_end.fd, POLLIN, [&](short) {
    char c;
    if (::read(p.read_end.fd, &c, 1) == 1) seen.push_back("read");
  });
  // A named std::function lets the callback arm itself again, which a plain lambda could not do by
  // its own name. It is captured by reference, so it has to outlive the turns below.
  std::function<void()> again = [&] {
    seen.push_back("timer");
    ASSERT_EQ(::write(p.write_end.fd, "x", 1), 1);
    // The cap keeps a loop that ran the new 0 ms timer within the same turn from going on forever.
    // In the expected course the record stops at five entries and never reaches it.
    if (seen.size() < 10) loop_after(loop, 0, again);
  };
  loop_after(loop, 0, again);
  // Turn 1 finds the pipe empty and runs the timer. Turns 2 and 3 each read the byte written in
  // the turn before and then run the timer again.
  for (int turn = 0; turn < 3; ++turn) loop_turn(loop, 1000);
  EXPECT_EQ(seen, (std::vector<std::string>{"timer", "read", "timer", "read", "timer"}));
}

TEST(EventLoop, ARepeatingTimerFiresOncePerPeriodUntilCancelledByItsId) {
  for (const bool from_inside : {false, true}) {
    SCOPED_TRACE(from_inside ? "cancelled from its own callback" : "cancelled from outside");
    EventLoop loop;
    ManualClock clock;
    loop_use_clock(loop, &clock);
    LoopOwner owner(loop);
    std::vector<int64_t> fired;
    // Captured by reference because loop_every returns the id only after the callback is built; a
    // copy would still hold 0.
    uint64_t id = 0;
    id = loop_every(owner, 100, [&] {
      fired.push_back(loop_now(loop));
      if (from_inside && fired.size() == 3) loop_cancel(loop, id);
    });
    // The readings are 50, 100, 350, 350 and 450. Nothing is due at 50 or at the second 350, which
    // leaves three firings.
    for (const int64_t step : {50, 50, 250, 0, 100}) {
      clock.now_ms += step;
      loop_turn(loop, 0);
    }
    // Late by 150 ms at 350: once, and the next period counts from there.
    EXPECT_EQ(fired, (std::vector<int64_t>{100, 350, 450}));
    if (!from_inside) loop_cancel(loop, id);
    clock.now_ms += 1000;
    EXPECT_FALSE(loop_turn(loop, 0));
    EXPECT_EQ(fired.size(), 3u);
  }
}

// How the owner ends: by loop_close or by its destructor, either before the turn or from one of
// its own callbacks while the turn is under way.
enum class Goes { CLOSED_BEFORE, DESTROYED_BEFORE, CLOSED_BY_ITS_WATCH, DESTROYED_BY_ITS_TIMER };

struct OwnerCase {
  std::string what;
  Goes goes;
  std::vector<std::string> fired;
};

// The owner watches a ready pipe and has two timers and a repeating one due
// in the same turn as a timer of no owner, armed last.
TEST(EventLoop, AnOwnerThatGoesTakesAllItsWatchesAndTimersWithIt) {
  const std::vector<OwnerCase> cases = {
      {"closed before the turn", Goes::CLOSED_BEFORE, {"other"}},
      {"destroyed before the turn", Goes::DESTROYED_BEFORE, {"other"}},
      {"closed by its own watch", Goes::CLOSED_BY_ITS_WATCH, {"watch", "other"}},
      {"destroyed by its own timer", Goes::DESTROYED_BY_ITS_TIMER, {"watch", "a", "other"}},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.what);
    EventLoop loop;
    ManualClock clock;
    loop_use_clock(loop, &clock);
    Pipe p = make_pipe();
    ASSERT_EQ(::write(p.write_end.fd, "x", 1), 1);
    // Held in an optional so that reset() can destroy the owner at a chosen moment, even from
    // inside its own timer.
    std::optional<LoopOwner> owner(std::in_place, loop);
    std::vector<std::string> fired;
    loop_watch(*owner, p.read_end.fd, POLLIN, [&](short) {
      fired.push_back("watch");
      if (c.goes == Goes::CLOSED_BY_ITS_WATCH) loop_close(*owner);
    });
    loop_after(*owner, 0, [&] {
      fired.push_back("a");
      // The owner is destroyed while this callback runs; "b" and "every" are due in the same turn
      // but must no longer fire.
      if (c.goes == Goes::DESTROYED_BY_ITS_TIMER) owner.reset();
    });
    loop_after(*owner, 0, [&] { fired.push_back("b"); });
    loop_every(*owner, 1, [&] { fired.push_back("every"); });
    loop_after(loop, 1, [&] { fired.push_back("other"); });
    if (c.goes == Goes::CLOSED_BEFORE) loop_close(*owner);
    if (c.goes == Goes::DESTROYED_BEFORE) owner.reset();
    clock.now_ms = 1;
    loop_turn(loop, 0);
    EXPECT_EQ(fired, c.fired);
    EXPECT_TRUE(loop.watches.empty());
    EXPECT_TRUE(loop.timers.empty());
    EXPECT_FALSE(loop_turn(loop, 0));
  }
}

// The step writes the byte the reader takes: a step run after the wait would
// leave the reader for a later turn.
TEST(EventLoop, ThePreSleepStepRunsOncePerTurnBeforeTheWait) {
  EventLoop loop;
  Pipe p = make_pipe();
  std::vector<std::string> seen;
  loop_before_sleep(loop, [&] {
    seen.push_back("step");
    ASSERT_EQ(::write(p.write_end.fd, "x", 1), 1);
  });
  loop_watch(loop, p.read_end.fd, POLLIN, [&](short) {
    char c;
    if (::read(p.read_end.fd, &c, 1) == 1) seen.push_back("read");
  });
  for (int turn = 0; turn < 3; ++turn) loop_turn(loop, 1000);
  EXPECT_EQ(seen, (std::vector<std::string>{"step", "read", "step", "read", "step", "read"}));
  // With no timer armed, dropping the only watch leaves nothing to wait for, so the record stays
  // at six entries.
  loop_unwatch(loop, p.read_end.fd);
  EXPECT_FALSE(loop_turn(loop, 0));
  EXPECT_EQ(seen.size(), 6u) << "no step when nothing is left to wait for";
}

TEST(EventLoop, APreSleepStepThatStopsTheLoopEndsTheTurnBeforeTheWait) {
  EventLoop loop;
  Pipe p = make_pipe();
  ASSERT_EQ(::write(p.write_end.fd, "x", 1), 1);
  // The pipe is readable and the timer due before the loop starts, so either would set this if the
  // turn went on after the stop.
  bool served = false;
  loop_watch(loop, p.read_end.fd, POLLIN, [&](short) { served = true; });
  loop_after(loop, 0, [&] { served = true; });
  loop_before_sleep(loop, [&] { loop_stop(loop); });
  loop_run(loop);
  EXPECT_FALSE(served);
}

TEST(EventLoop, ReadyDescriptorsAreServedAndMayDropTheirOwnWatch) {
  EventLoop loop;
  Pipe a = make_pipe(), b = make_pipe();
  std::string got;
  // Makes a callback for one descriptor. The parameters are copied into it because they are gone
  // once reader returns, while `got` and `loop` are used by reference. It takes one byte per call,
  // so a pipe holding two is still ready in the next turn.
  auto reader = [&](int fd, bool drop_after) {
    return [&, fd, drop_after](short revents) {
      EXPECT_TRUE(revents & POLLIN);
      char c;
      if (::read(fd, &c, 1) == 1) got += c;
      if (drop_after) loop_unwatch(loop, fd);
    };
  };
  loop_watch(loop, a.read_end.fd, POLLIN, reader(a.read_end.fd, false));
  loop_watch(loop, b.read_end.fd, POLLIN, reader(b.read_end.fd, true));
  ASSERT_EQ(::write(a.write_end.fd, "xy", 2), 2);
  ASSERT_EQ(::write(b.write_end.fd, "12", 2), 2);
  // Turn 1 adds "x" and "1", turn 2 adds "y"; the last two find only a's empty pipe and end at the
  // 100 ms limit.
  for (int i = 0; i < 4; ++i) loop_turn(loop, 100);
  // b's watch went after its first byte; a was read whole.
  EXPECT_EQ(got, "x1y");
  ASSERT_EQ(loop.watches.size(), 1u);
  loop_unwatch(loop, a.read_end.fd);
  EXPECT_FALSE(loop_turn(loop, 0));
}

TEST(EventLoop, AWatchReplacedForTheSameDescriptorServesItsNewCallback) {
  EventLoop loop;
  Pipe p = make_pipe();
  int first = 0, second = 0;
  loop_watch(loop, p.read_end.fd, POLLIN, [&](short) { ++first; });
  loop_watch(loop, p.read_end.fd, POLLIN, [&](short) {
    ++second;
    // The byte is never read, so the pipe stays ready; without the stop, loop_run would keep
    // calling this and the count would pass 1.
    loop_stop(loop);
  });
  ASSERT_EQ(::write(p.write_end.fd, "z", 1), 1);
  loop_run(loop);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(loop.watches.size(), 1u);
}

}  // namespace
