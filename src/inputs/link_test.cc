#include "inputs/link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixtures/aprs_is_server.h"
#include "fixtures/capture.h"
#include "fixtures/fake_engine.h"
#include "fixtures/test_source.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

const std::string CONNECTING = "Connecting to test peer\n";
const std::string RECONNECTING = "Disconnected. Reconnecting in 5000 ms...\n";

// A link to a real peer on a loop whose clock the test moves.
struct TestLink {
  CapturedConsole captured;
  EventLoop loop;
  ManualClock clock;
  RunEnding ending{.loop = loop};
  std::unique_ptr<Link> link;

  explicit TestLink(uint16_t port) {
    loop_use_clock(loop, &clock);
    link = std::make_unique<Link>(Link{.loop = loop,
                                       .console = captured.console,
                                       .ending = ending,
                                       .source = tcp_test_source(port, TCP_KEEPALIVE_TIMING),
                                       .told = [](bool) {}});
    start_link(*link);
  }
  // Serves the loop without moving the clock until standard output holds
  // `needle` `count` times; at most 10 s of real time.
  bool wait_out(const std::string& needle, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count_of(captured.out(), needle) < count) {
      if (std::chrono::steady_clock::now() >= end || !loop_turn(loop, 10)) return false;
    }
    return true;
  }
  void at(int64_t ms) {
    clock.now_ms = ms;
    loop_turn(loop, 0);
  }
  // After the reconnect line at the clock's time: the next attempt comes
  // exactly 5000 ms later.
  void expect_next_attempt(std::size_t attempts) {
    const int64_t said = clock.now_ms;
    at(said + RECONNECT_DELAY_MS - 1);
    EXPECT_EQ(count_of(captured.out(), CONNECTING), attempts);
    at(said + RECONNECT_DELAY_MS);
    EXPECT_EQ(count_of(captured.out(), CONNECTING), attempts + 1);
  }
};

// A connect that gets no answer fails after 10 s by the loop's clock, and
// the next attempt follows 5000 ms later, every time.
TEST(Link, ConnectTimesOutAfterTenSecondsThenWaitsFiveSeconds) {
  NeverAccepting peer;
  TestLink t(peer.port);
  EXPECT_EQ(count_of(t.captured.out(), CONNECTING), 1u);
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    const int64_t began = t.clock.now_ms;
    t.at(began + CONNECT_TIMEOUT_MS - 1);
    EXPECT_EQ(count_of(t.captured.err(), "Failed to connect: "), attempt - 1);
    t.at(began + CONNECT_TIMEOUT_MS);
    EXPECT_EQ(
        count_of(t.captured.err(), "Failed to connect: Connection timed out (os error 110)\n"),
        attempt);
    EXPECT_EQ(count_of(t.captured.out(), RECONNECTING), attempt);
    t.expect_next_attempt(attempt);
  }
}

// A stream the peer ends is reconnected after the same 5000 ms each time:
// the link's wait does not grow.
TEST(Link, ReconnectsAfterFiveSecondsEveryTime) {
  FakeEngine engine({{close_connection()}});
  TestLink t(engine.port());
  for (std::size_t attempt = 1; attempt <= 4; ++attempt) {
    ASSERT_TRUE(t.wait_out(RECONNECTING, attempt)) << t.captured.out();
    EXPECT_EQ(count_of(t.captured.out(), "Connection closed by server.\n"), attempt);
    t.expect_next_attempt(attempt);
  }
  EXPECT_TRUE(engine.wait_connections(4, std::chrono::seconds(5)));
}

}  // namespace
