#include "outputs/spot_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/console.h"
#include "fixtures/capture.h"
#include "fixtures/http_server.h"
#include "fixtures/process.h"
#include "fixtures/spot_frames.h"

namespace {

/// Serves `loop` until `done` or 30 s have passed; false on the time-out.
template <typename Done>
bool serve_until(EventLoop& loop, Done done) {
  const int64_t deadline = loop_now_ms() + 30000;
  while (!done()) {
    if (loop_now_ms() >= deadline) return false;
    loop_turn(loop, 100);
  }
  return true;
}

std::vector<std::string> bodies(const TestHttpServer& server) {
  std::vector<std::string> out;
  for (const auto& request : server.requests()) out.push_back(request.body);
  return out;
}

// Spots are posted one at a time, oldest first, each once.
TEST(SpotQueue, PostsInTheOrderQueued) {
  TestHttpServer server;
  CapturedConsole captured;
  EventLoop loop;
  auto queue = make_spot_queue(loop, captured.console, server.url());
  const std::vector<std::string> sent = {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}",
                                         "{\"n\":5}"};
  for (const auto& body : sent) queue_spot(*queue, body);
  ASSERT_TRUE(serve_until(loop, [&] { return spots_unsent(queue->counts) == 0; }));
  EXPECT_EQ(bodies(server), sent);
  EXPECT_EQ(queue->counts.ok, 5);

  std::vector<std::string> sent_lines;
  for (const auto& line : split_lines(captured.out()))
    if (line.rfind("sent to ", 0) == 0) sent_lines.push_back(line);
  ASSERT_EQ(sent_lines.size(), 5u);
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent_lines[i], "sent to " + server.url() + " = " + sent[i]);
}

// A full queue makes room by dropping its oldest waiting spot: the newest
// spots are the ones that still go out, after the one under way.
TEST(SpotQueue, FullQueueDropsTheOldestWaiting) {
  TestHttpServer server;
  CapturedConsole captured;
  EventLoop loop;
  auto queue = make_spot_queue(loop, captured.console, server.url());
  // Spot 0 is under way at once; 1..LIMIT wait; two more push out 1 and 2.
  const std::size_t total = SPOT_QUEUE_LIMIT + 3;
  for (std::size_t n = 0; n < total; ++n) {
    std::string memory = make_room(*queue);
    memory = std::to_string(n);
    queue_spot(*queue, std::move(memory));
  }
  EXPECT_EQ(queue->counts.dropped, 2);
  ASSERT_EQ(queue->waiting.size(), SPOT_QUEUE_LIMIT);
  EXPECT_EQ(queue->waiting.front(), "3");
  EXPECT_EQ(queue->waiting.back(), std::to_string(total - 1));
  EXPECT_EQ(spots_unsent(queue->counts), SPOT_QUEUE_LIMIT + 1);

  ASSERT_TRUE(serve_until(loop, [&] { return server.requests().size() >= 2; }));
  const auto posted = bodies(server);
  EXPECT_EQ(posted[0], "0");
  EXPECT_EQ(posted[1], "3");
  std::size_t dropped_lines = 0;
  for (const auto& line : split_lines(captured.out()))
    if (line == "res = dropped: queue full, url " + server.url()) ++dropped_lines;
  EXPECT_EQ(dropped_lines, 2u);
}

// Large spots are bounded by their bytes before their count: the oldest
// waiting ones go until the new one fits, and one larger than the bound
// waits alone.
TEST(SpotQueue, BodiesAreBoundedInBytes) {
  TestHttpServer server({.behaviour = HttpBehaviour::HANG});
  CapturedConsole captured;
  EventLoop loop;
  auto queue = make_spot_queue(loop, captured.console, server.url());
  const std::size_t big = SPOT_QUEUE_BYTES / 4 + 1;
  // The first is under way; the next three fit, each further one pushes out
  // the oldest.
  for (char n = 'a'; n < 'a' + 8; ++n) queue_spot(*queue, std::string(big, n));
  EXPECT_EQ(queue->waiting.size(), 3u);
  EXPECT_EQ(queue->waiting.front().substr(0, 1), "f");
  EXPECT_EQ(queue->waiting_bytes, 3 * big);
  EXPECT_EQ(queue->counts.dropped, 4);
  EXPECT_EQ(count_of(captured.out(), "res = dropped: queue full, url " + server.url() + "\n"), 4u);

  queue_spot(*queue, std::string(SPOT_QUEUE_BYTES + 1, 'z'));
  ASSERT_EQ(queue->waiting.size(), 1u);
  EXPECT_EQ(queue->waiting_bytes, SPOT_QUEUE_BYTES + 1);
  EXPECT_EQ(queue->counts.dropped, 7);
  EXPECT_EQ(spots_unsent(queue->counts), 2u);
}

// A server that takes the request and never answers: the spot is given up
// on SPOT_TIMEOUT_MS after it was posted, by the loop's clock, with curl's
// wording of a time-out, and the next spot goes.
TEST(SpotQueue, SilentServerTimesOutByTheLoopsClock) {
  TestHttpServer server({.behaviour = HttpBehaviour::HANG});
  CapturedConsole captured;
  EventLoop loop;
  ManualClock clock;
  loop_use_clock(loop, &clock);
  auto queue = make_spot_queue(loop, captured.console, server.url());
  queue_spot(*queue, "{\"n\":1}");
  queue_spot(*queue, "{\"n\":2}");
  ASSERT_TRUE(serve_until(loop, [&] { return server.requests().size() >= 1; }));
  // Let curl take in what it was sent, the clock standing still.
  for (int turn = 0; turn < 20; ++turn) loop_turn(loop, 5);
  const std::string timed_out = "res = failed: time-out, url " + server.url() +
                                ", cause: Operation timed out after 30000 milliseconds with 0 "
                                "bytes received\n";
  clock.now_ms = SPOT_TIMEOUT_MS - 1;
  loop_turn(loop, 0);
  EXPECT_EQ(captured.out(), "");
  clock.now_ms = SPOT_TIMEOUT_MS;
  loop_turn(loop, 0);
  EXPECT_EQ(captured.out(), "sent to " + server.url() + " = {\"n\":1}\n" + timed_out);
  EXPECT_EQ(queue->counts.failed, 1);
  ASSERT_TRUE(serve_until(loop, [&] { return server.requests().size() >= 2; }));
  EXPECT_EQ(server.requests()[1].body, "{\"n\":2}");
  clock.now_ms = 2 * SPOT_TIMEOUT_MS;
  loop_turn(loop, 0);
  EXPECT_EQ(captured.out(), "sent to " + server.url() + " = {\"n\":1}\n" + timed_out + "sent to " +
                                server.url() + " = {\"n\":2}\n" + timed_out);
  EXPECT_EQ(queue->counts.failed, 2);
}

}  // namespace
