#include "inputs/link.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "fixtures/aprs_is_server.h"
#include "fixtures/capture.h"
#include "fixtures/fake_engine.h"
#include "fixtures/loopback.h"
#include "fixtures/process.h"
#include "fixtures/test_source.h"

namespace {

const std::string CONNECTING = "Connecting to test peer\n";
const std::string RECONNECTING = "Disconnected. Reconnecting in 5000 ms...\n";

// A link to a real peer on a loop whose clock the test moves.
struct TestLink {
  CapturedConsole captured;
  EventLoop loop;
  ManualClock clock;
  RunEnding ending{.loop = loop};
  std::unique_ptr<Link> link;

  explicit TestLink(uint16_t port, bool journal = false) {
    captured.console.out_journal = journal;
    captured.console.err_journal = journal;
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
  // Serves the loop without moving the clock until the attempt under way
  // has ended, one way or the other; at most 10 s of real time.
  bool settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!link->up && (link->fd.fd >= 0 || link->timer == 0)) {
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

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// An engine that is away for 30 minutes of the loop's clock (its port bound
// but not listening: every connect is refused at once), then comes back.
// Into the journal only the first three attempts are printed, then a summary
// every ten minutes, and the connection says how long the link was down;
// anywhere else every attempt prints its three lines, as it always has.
TEST(Link, QuietJournalWhileTheEngineIsAway) {
  const std::string REFUSED = "Failed to connect: Connection refused (os error 111)\n";
  const std::string SUMMARY =
      "Still not connected: N attempts failed since DATE (last: Connection refused (os error "
      "111))\n";
  const std::size_t ATTEMPTS = 30 * 60 / 5 + 1;  // at 0 s, 5 s, ... 30 min
  struct Case {
    bool journal;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {.journal = true,
       .out = repeated("<6>" + CONNECTING + "<6>" + RECONNECTING, 3) + "<6>" + CONNECTING +
              "<6>Connected after 30 min 5 s down (361 attempts failed)\n",
       .err = repeated("<4>" + REFUSED, 3) + "<4>" +
              std::regex_replace(SUMMARY, std::regex("N"), "123") + "<4>" +
              std::regex_replace(SUMMARY, std::regex("N"), "243")},
      {.journal = false,
       .out = repeated(CONNECTING + RECONNECTING, ATTEMPTS) + CONNECTING,
       .err = repeated(REFUSED, ATTEMPTS)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal ? "journal" : "terminal");
    const int away = bind_loopback(SOCK_STREAM);
    TestLink t(bound_port(away), c.journal);
    ASSERT_TRUE(t.settle());
    while (t.clock.now_ms < 30 * 60 * 1000) {
      t.at(t.clock.now_ms + RECONNECT_DELAY_MS);
      ASSERT_TRUE(t.settle()) << t.clock.now_ms;
    }
    EXPECT_FALSE(t.link->up);
    ASSERT_EQ(::listen(away, 4), 0);
    t.at(t.clock.now_ms + RECONNECT_DELAY_MS);
    ASSERT_TRUE(t.settle());
    EXPECT_TRUE(t.link->up);
    EXPECT_EQ(t.captured.out(), c.out);
    const std::regex date("since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC");
    EXPECT_EQ(std::regex_replace(t.captured.err(), date, "since DATE"), c.err);
    t.link.reset();
    ::close(away);
  }
}

}  // namespace
