// The iGate on a loop whose clock the test moves, against a fake APRS-IS
// server: what it shows, the call it logs in as, and when its beacon goes.
#include "outputs/igate_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "fixtures/aprs_is_server.h"
#include "fixtures/capture.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/test_run.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t MINUTE_MS = 60000;

// The position is chosen to convert evenly: 0.058333333 * 60 is 3.50 minutes and 0.029166667 * 60
// is 1.75, so the beacon must read 4903.50N and 07201.75W.
Cli igate_cli(const FakeAprsIs& server) {
  Cli cli;
  cli.igate = HostPort{.host = "127.0.0.1", .port = server.port()};
  cli.my_call = "n0gate-1";
  cli.my_lat = 49.058333333;
  cli.my_lon = -72.029166667;
  cli.igate_beacon_minutes = 1;
  cli.igate_comment = "RX only";
  return cli;
}

// Turns the loop, the clock moved on 10 ms a turn, until `done` (at most 10 s
// of real time).
bool serve_until(TestRun& run, ManualClock& clock, const std::function<bool()>& done) {
  const int64_t deadline = loop_now_ms() + 10000;
  while (!done() && loop_now_ms() < deadline) {
    clock.now_ms += 10;
    loop_turn(run.loop, 10);
  }
  return done();
}

// Moves the clock to `ms` and serves what comes due.
void move_to(TestRun& run, ManualClock& clock, int64_t ms) {
  clock.now_ms = ms;
  // The clock stands still over these turns; several are run so that work one turn starts, such as
  // a socket write, can finish in a later one.
  for (int i = 0; i < 5; ++i) loop_turn(run.loop, 10);
}

// The iGate of a run of its own on a clock the test moves, logged in.
struct IgateRun {
  // Members are initialized in this order: run reads cli and captured, so both come first, and
  // sink, being last, is destroyed before the loop and clock it was made on.
  const Cli cli;
  CapturedConsole captured;
  ManualClock clock;
  TestRun run{.cli = cli, .console = captured.console, .igate_passcode = "27183"};
  SinkSetup sink = std::nullopt;

  explicit IgateRun(Cli options) : cli(std::move(options)) {
    // Comes before igate_sink, so that timers set from the sink's start on run on the test's
    // clock.
    loop_use_clock(run.loop, &clock);
    sink = igate_sink(run.context());
  }
  bool logged_in() {
    return sink && *sink && serve_until(run, clock, [&] { return run.services.igate.logged_in; });
  }
};

void hand_frame(const Sink& sink, const std::string& info) {
  std::vector<uint8_t> body = {0x03, 0xF0};
  body.insert(body.end(), info.begin(), info.end());
  const std::vector<uint8_t> ax25 =
      ax25_bytes({.destination = {"APRS", 0}, .source = {"N1ABC", 7}, .body = body});
  // Left at their defaults: the call and text the test looks for are only in the ax25 bytes.
  const MonitorFrame frame;
  const PositionTexts position;
  const AgwpeFrame record;
  sink.on_frame(SinkFrame{.frame = frame, .position = position, .record = record, .ax25 = ax25});
}

TEST(IgateSink, ShowsEachLineAndBeaconsAMinuteAfterLoginThenEveryPeriod) {
  FakeAprsIs server({login_script("N0GATE-1")});
  IgateRun igate(igate_cli(server));
  ASSERT_TRUE(igate.logged_in()) << igate.captured.out() << igate.captured.err();
  auto& [cli, captured, clock, run, sink] = igate;
  // serve_until checks for the login after each turn, before it moves the clock again, so this is
  // the clock's value in the turn that logged in; the checks 1 ms short of a minute rely on it.
  const int64_t login_ms = clock.now_ms;

  // The escape byte must reach the server unchanged but be shown as U+FFFD, and the carriage
  // return ends the line, so "tail" is not sent.
  hand_frame(**sink, ">heard\x1b[2J\rtail");
  const std::string beacon = "N0GATE-1>APRS,TCPIP*:!4903.50NR07201.75W&RX only\r\n";
  move_to(run, clock, login_ms + MINUTE_MS - 1);
  // Seeing the heard line first shows that the connection delivers, so a missing beacon means it
  // was not yet due.
  ASSERT_TRUE(server.wait_received(0, ">heard", 5s));
  EXPECT_FALSE(server.wait_received(0, beacon, 100ms));
  move_to(run, clock, login_ms + MINUTE_MS);
  EXPECT_TRUE(server.wait_received(0, beacon, 5s));
  move_to(run, clock, login_ms + 2 * MINUTE_MS - 1);
  EXPECT_FALSE(server.wait_received(0, beacon, 100ms, 2));
  move_to(run, clock, login_ms + 2 * MINUTE_MS);
  EXPECT_TRUE(server.wait_received(0, beacon, 5s, 2));

  EXPECT_TRUE(server.received(0).starts_with("user N0GATE-1 pass 27183 vers framescout "));
  EXPECT_NE(server.received(0).find("N1ABC-7>APRS,qAO,N0GATE-1:>heard\x1b[2J\r\n"),
            std::string::npos);
  const std::string out = captured.out();
  EXPECT_NE(out.find("[ig] N1ABC-7>APRS,qAO,N0GATE-1:>heard\xEF\xBF\xBD[2J\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[ig] N0GATE-1>APRS,TCPIP*:!4903.50NR07201.75W&RX only\n"), std::string::npos)
      << out;
}

TEST(IgateSink, ADefaultBeaconWithoutAPositionIsLeftOff) {
  FakeAprsIs server({login_script("N0GATE-1")});
  Cli cli = igate_cli(server);
  // One missing coordinate is enough to leave the beacon off; the latitude stays set.
  cli.my_lon.reset();
  cli.igate_beacon_minutes = 30;
  IgateRun igate(cli);
  ASSERT_TRUE(igate.logged_in());
  auto& [options, captured, clock, run, sink] = igate;
  // The first beacon would go a minute after login whatever the period, so the 30 minutes need not
  // pass.
  move_to(run, clock, clock.now_ms + MINUTE_MS);
  EXPECT_FALSE(server.wait_received(0, "TCPIP*", 200ms));
  EXPECT_NE(captured.out().find("APRS-IS: no beacon: it needs --my-lat and --my-lon\n"),
            std::string::npos);
}

}  // namespace
