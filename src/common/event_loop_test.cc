/*
 * Drives the loop with real pipes and short real delays, then compares what the callbacks recorded
 * with the expected order. Most turns are given a wait limit, so a missed event shows up as a
 * failed comparison rather than a hang.
 */
#include "common/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fd.h"

namespace {

// Owns both ends, so they are closed even when an ASSERT leaves the test early.
struct Pipe {
  Fd read_end, write_end;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

TEST(EventLoop, TimersFireOnceInOrderOfTheirDueTimeAndCanBeCancelled) {
  EventLoop loop;
  std::vector<std::string> fired;
  loop_after(loop, 30, [&] { fired.push_back("late"); });
  const uint64_t cancelled = loop_after(loop, 10, [&] { fired.push_back("cancelled"); });
  loop_after(loop, 0, [&] { fired.push_back("now"); });
  loop_after(loop, 20, [&] {
    fired.push_back("middle");
    // A timer set from a timer fires on a later turn.
    loop_after(loop, 0, [&] { fired.push_back("from a timer"); });
  });
  loop_cancel(loop, cancelled);
  loop_cancel(loop, 0);
  const int64_t start = loop_now_ms();
  // Turns until no timer is left; the 2000 ms bound ends the loop if timers keep remaining.
  while (loop_turn(loop, 1000) && loop_now_ms() - start < 2000) {
  }
  // The nested timer is set at about 20 ms with no delay, so it comes before the one due at 30 ms.
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "middle", "from a timer", "late"}));
  EXPECT_GE(loop_now_ms() - start, 30);
  EXPECT_FALSE(loop_turn(loop)) << "nothing left to wait for";
}

TEST(EventLoop, ReadyDescriptorsAreServedAndMayDropTheirOwnWatch) {
  EventLoop loop;
  Pipe a = make_pipe(), b = make_pipe();
  std::string got;
  auto reader = [&](int fd, bool drop_after) {
    // `fd` and `drop_after` are copied because they are parameters of the outer lambda, gone by
    // the time the loop calls this one.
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
  // The first turn reads x and 1, the second reads y, and the last two find nothing and time out
  // after 100 ms each.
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
    loop_stop(loop);
  });
  ASSERT_EQ(::write(p.write_end.fd, "z", 1), 1);
  // The byte is never read, so the pipe stays ready; the stop in the second callback is what ends
  // the run.
  loop_run(loop);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(loop.watches.size(), 1u);
}

}  // namespace
