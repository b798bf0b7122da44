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
#include "frame/json_events.h"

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

// A UI frame whose text is `text`, for spots told apart by their comment.
MonitorFrame frame_saying(const std::string& text) {
  MonitorFrame frame = ui_frame();
  frame.text = text;
  return frame;
}

// Spots are posted one at a time, oldest first, each once, with the body
// written from the fields they were queued with.
TEST(SpotQueue, PostsInTheOrderQueued) {
  TestHttpServer server;
  CapturedConsole captured;
  EventLoop loop;
  const Cli cli = spot_cli(server.url());
  auto queue = make_spot_queue(loop, captured.console, cli, server.url());
  const std::vector<std::string> texts = {"1", "2", "3", "4", "5"};
  const StoredPosition at{.latitude = 49.05833333333333, .longitude = -72.02916666666667};
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const MonitorFrame frame = frame_saying(texts[i]);
    // Every other spot with its source's position.
    const bool positioned = i % 2 == 0;
    const PositionTexts position =
        positioned ? PositionTexts{"49.05833333333333", "-72.02916666666667"} : PositionTexts{};
    queue_spot(*queue, frame, positioned ? &at : nullptr, 1766200000 + static_cast<int64_t>(i));
    sent.push_back(spot_report_json(cli, frame, position, 1766200000 + static_cast<int64_t>(i)));
  }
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
// spots are the ones that still go out, after the one under way, and the
// queue never holds more than its bound.
TEST(SpotQueue, FullQueueDropsTheOldestWaiting) {
  TestHttpServer server;
  CapturedConsole captured;
  EventLoop loop;
  const Cli cli = spot_cli(server.url());
  auto queue = make_spot_queue(loop, captured.console, cli, server.url());
  // Spot 0 is under way at once; 1..LIMIT wait; two more push out 1 and 2.
  const std::size_t total = SPOT_QUEUE_LIMIT + 3;
  for (std::size_t n = 0; n < total; ++n)
    queue_spot(*queue, frame_saying(std::to_string(n)), nullptr, 1766200000);
  EXPECT_EQ(queue->counts.dropped, 2);
  EXPECT_EQ(queue->waiting_count, SPOT_QUEUE_LIMIT);
  EXPECT_EQ(queue->waiting.size(), SPOT_QUEUE_LIMIT);
  EXPECT_EQ(spots_unsent(queue->counts), SPOT_QUEUE_LIMIT + 1);

  ASSERT_TRUE(serve_until(loop, [&] { return spots_unsent(queue->counts) == 0; }));
  const auto posted = bodies(server);
  ASSERT_EQ(posted.size(), SPOT_QUEUE_LIMIT + 1);
  const auto body_of = [&](std::size_t n) {
    return spot_report_json(cli, frame_saying(std::to_string(n)), {}, 1766200000);
  };
  EXPECT_EQ(posted[0], body_of(0));
  EXPECT_EQ(posted[1], body_of(3));
  EXPECT_EQ(posted.back(), body_of(total - 1));
  std::size_t dropped_lines = 0;
  for (const auto& line : split_lines(captured.out()))
    if (line == "res = dropped: queue full, url " + server.url()) ++dropped_lines;
  EXPECT_EQ(dropped_lines, 2u);
}

// Large spots are bounded by their bytes before their count: the oldest
// waiting ones go until the new one fits, one larger than the bound waits
// alone, and the ring's places give back what a burst of large texts took.
TEST(SpotQueue, TextsAreBoundedInBytes) {
  TestHttpServer server({.behaviour = HttpBehaviour::HANG});
  CapturedConsole captured;
  EventLoop loop;
  const Cli cli = spot_cli(server.url());
  auto queue = make_spot_queue(loop, captured.console, cli, server.url());
  const std::size_t big = SPOT_QUEUE_BYTES / 4 + 1;
  std::vector<std::string> texts;
  for (char n = 'a'; n < 'a' + 8; ++n) texts.emplace_back(big, n);
  texts.emplace_back(SPOT_QUEUE_BYTES + 1, 'z');
  // The first is under way; the next three fit, each further one pushes out
  // the oldest.
  for (std::size_t i = 0; i < 8; ++i) queue_spot(*queue, frame_saying(texts[i]), nullptr, 1);
  const std::size_t call_bytes = frame_saying("").call_from.size();
  EXPECT_EQ(queue->waiting_count, 3u);
  EXPECT_EQ(queue->waiting[queue->oldest].comment.substr(0, 1), "f");
  EXPECT_EQ(queue->waiting_bytes, 3 * (big + call_bytes));
  EXPECT_EQ(queue->counts.dropped, 4);
  EXPECT_EQ(count_of(captured.out(), "res = dropped: queue full, url " + server.url() + "\n"), 4u);

  queue_spot(*queue, frame_saying(texts[8]), nullptr, 1);
  ASSERT_EQ(queue->waiting_count, 1u);
  EXPECT_EQ(queue->waiting_bytes, SPOT_QUEUE_BYTES + 1 + call_bytes);
  EXPECT_EQ(queue->counts.dropped, 7);
  EXPECT_EQ(spots_unsent(queue->counts), 2u);
  std::size_t kept = 0;
  for (const WaitingSpot& spot : queue->waiting) kept += spot.comment.capacity();
  EXPECT_LE(kept, SPOT_QUEUE_BYTES + 1 + SPOT_QUEUE_LIMIT * SPOT_KEPT_CAPACITY);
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
  const Cli cli = spot_cli(server.url());
  auto queue = make_spot_queue(loop, captured.console, cli, server.url());
  queue_spot(*queue, frame_saying("1"), nullptr, 1766200000);
  queue_spot(*queue, frame_saying("2"), nullptr, 1766200000);
  const std::string first = spot_report_json(cli, frame_saying("1"), {}, 1766200000);
  const std::string second = spot_report_json(cli, frame_saying("2"), {}, 1766200000);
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
  EXPECT_EQ(captured.out(), "sent to " + server.url() + " = " + first + "\n" + timed_out);
  EXPECT_EQ(queue->counts.failed, 1);
  ASSERT_TRUE(serve_until(loop, [&] { return server.requests().size() >= 2; }));
  EXPECT_EQ(server.requests()[1].body, second);
  clock.now_ms = 2 * SPOT_TIMEOUT_MS;
  loop_turn(loop, 0);
  EXPECT_EQ(captured.out(), "sent to " + server.url() + " = " + first + "\n" + timed_out +
                                "sent to " + server.url() + " = " + second + "\n" + timed_out);
  EXPECT_EQ(queue->counts.failed, 2);
}

}  // namespace
