#include "outputs/aprs_is.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/event_loop.h"
#include "fixtures/aprs_is_server.h"
#include "fixtures/capture.h"
#include "fixtures/process.h"

namespace {

// One client on a loop whose clock the test moves; the server is real.
struct Igate {
  CapturedConsole captured;
  EventLoop loop;
  ManualClock clock;
  Metrics metrics;
  bool logged_in = false;
  std::unique_ptr<AprsIsClient> client;

  explicit Igate(const FakeAprsIs& server) {
    loop_use_clock(loop, &clock);
    client = start_aprs_is(
        loop, captured.console, metrics,
        AprsIsLogin{
            .host = "127.0.0.1", .port = server.port(), .call = "N0CALL", .passcode = "13023"},
        logged_in);
  }
  // Serves the loop, the clock moving 1 ms a turn, until standard output
  // holds `needle` `count` times; at most 10 s of real time.
  bool wait_out(const std::string& needle, std::size_t count = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count_of(captured.out(), needle) < count) {
      if (std::chrono::steady_clock::now() >= end) return false;
      ++clock.now_ms;
      // The lookup ends on a thread of its own, which the loop never waits
      // for: a short sleep gives it the time.
      if (!loop_turn(loop, 1)) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Moves the clock to `ms` and serves what is due then.
  void at(int64_t ms) {
    clock.now_ms = ms;
    loop_turn(loop, 0);
  }
};

const std::string CONNECTING = "APRS-IS: connecting to 127.0.0.1:";
const std::string DEAD =
    "APRS-IS: nothing from the server in 120 s: the connection is taken as dead\n";

// A server that says nothing is taken as dead 120 s after the last byte, by
// the loop's clock, and the usual reconnect follows.
TEST(AprsIsClient, SilentServerIsTakenAsDeadAfterTwoMinutes) {
  FakeAprsIs server({ServerScript{}});
  Igate igate(server);
  ASSERT_TRUE(igate.wait_out("waiting for the banner")) << igate.captured.out();
  const int64_t connected = igate.client->last_heard_ms;
  igate.at(connected + APRS_IS_DEAD_MS - 1);
  EXPECT_EQ(igate.captured.err(), "");
  igate.at(connected + APRS_IS_DEAD_MS);
  EXPECT_EQ(igate.captured.err(), DEAD);
  EXPECT_NE(igate.captured.out().find("APRS-IS: disconnected. Reconnecting in 5000 ms...\n"),
            std::string::npos);
  igate.at(igate.clock.now_ms + APRS_IS_FIRST_RETRY_MS);
  ASSERT_TRUE(igate.wait_out("waiting for the banner", 2)) << igate.captured.out();
  EXPECT_TRUE(server.wait_connections(2, std::chrono::seconds(5)));
  EXPECT_EQ(server.received(0), "");
}

// Bytes from the server put the silence off: after a login the time counts
// from the server's last line.
TEST(AprsIsClient, TheLastByteStartsTheSilence) {
  FakeAprsIs server({login_script("N0CALL")});
  Igate igate(server);
  ASSERT_TRUE(igate.wait_out("APRS-IS: logged in to T2FAKE as N0CALL")) << igate.captured.out();
  const int64_t heard = igate.client->last_heard_ms;
  EXPECT_GT(heard, 0);
  igate.at(heard + APRS_IS_DEAD_MS - 1);
  EXPECT_EQ(igate.captured.err(), "");
  igate.at(heard + APRS_IS_DEAD_MS);
  EXPECT_EQ(igate.captured.err(), DEAD);
}

// The waits double from 5 s after each failure, and a verified login only
// brings them back to 5 s when it lasted APRS_IS_STEADY_LOGIN_MS; each
// attempt comes when its wait is over, not a millisecond before.
TEST(AprsIsClient, BackOffDoublesAndASteadyLoginResetsIt) {
  const ServerScript closed = {server_close()};
  FakeAprsIs server({closed, closed, login_script("N0CALL"), login_script("N0CALL")});
  Igate igate(server);
  std::size_t attempts = 1;
  // Waits for the reconnect line of `wait`, then for the next attempt.
  auto next_attempt_after = [&](int64_t wait) {
    ASSERT_TRUE(igate.wait_out("APRS-IS: disconnected. Reconnecting in " + std::to_string(wait) +
                               " ms...\n"))
        << igate.captured.out();
    const int64_t said = igate.clock.now_ms;
    igate.at(said + wait - 1);
    EXPECT_EQ(count_of(igate.captured.out(), CONNECTING), attempts);
    igate.at(said + wait);
    EXPECT_EQ(count_of(igate.captured.out(), CONNECTING), ++attempts);
  };
  next_attempt_after(5000);
  next_attempt_after(10000);
  // Verified, then silent: dead after 120 s, too short to count as steady.
  ASSERT_TRUE(igate.wait_out("APRS-IS: logged in to T2FAKE")) << igate.captured.out();
  igate.at(igate.client->verified_at_ms + APRS_IS_DEAD_MS);
  next_attempt_after(20000);
  // Verified and held for the steady time before it ends.
  ASSERT_TRUE(igate.wait_out("APRS-IS: logged in to T2FAKE", 2)) << igate.captured.out();
  igate.at(igate.client->verified_at_ms + APRS_IS_STEADY_LOGIN_MS);
  next_attempt_after(5000);
}

// A line of APRS_IS_LINE_MAX bytes is still a line; one byte more, never
// ended, drops the connection with one line, and the usual back-off follows
// (growing, since no login lasted).
TEST(AprsIsClient, EndlessLineDropsTheConnectionAndBacksOff) {
  const ServerScript endless = {server_send("# banner\n"), server_wait_login(),
                                server_send(std::string(APRS_IS_LINE_MAX, 'c') + "\n"),
                                server_send("# logresp N0CALL verified, server T2FAKE\n"),
                                server_send(std::string(4 * APRS_IS_LINE_MAX, 'x'))};
  FakeAprsIs server({endless});
  Igate igate(server);
  const std::string TOO_LONG =
      "APRS-IS: the server sent a line of more than 16384 bytes: the connection is dropped\n";
  ASSERT_TRUE(igate.wait_out("APRS-IS: disconnected. Reconnecting in 5000 ms...\n"))
      << igate.captured.out() << igate.captured.err();
  EXPECT_EQ(igate.captured.err(), TOO_LONG);
  // The longest line that is still one did not end the connection.
  EXPECT_EQ(count_of(igate.captured.out(), "APRS-IS: logged in to T2FAKE as N0CALL"), 1u);
  EXPECT_EQ(igate.client->state, AprsIsState::WAITING);
  igate.at(igate.clock.now_ms + APRS_IS_FIRST_RETRY_MS);
  ASSERT_TRUE(igate.wait_out("APRS-IS: disconnected. Reconnecting in 10000 ms...\n"))
      << igate.captured.out() << igate.captured.err();
  EXPECT_EQ(igate.captured.err(), TOO_LONG + TOO_LONG);
  EXPECT_TRUE(server.wait_connections(2, std::chrono::seconds(5)));
}

}  // namespace
