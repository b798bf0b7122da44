// What start-up decides about the run's end and its warnings: a standard
// output whose reader is gone ends a run that has nothing else to do, and an
// option that cannot take effect is named at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/http_server.h"
#include "fixtures/process.h"
#include "fixtures/udp_sink.h"

namespace {

using namespace std::chrono_literals;

const std::string WAITING = "Sent monitor command on channel 0. Waiting for frames...";
const std::string HEARDMAP_ALT_WARNING =
    "Warning: --heardmap-alt is ignored without --heardmap: no spots are sent\n";

std::vector<uint8_t> beacons(int count) {
  std::vector<uint8_t> frames;
  for (int i = 0; i < count; ++i) {
    auto f = monitor_frame({.info = "beacon " + std::to_string(i)});
    frames.insert(frames.end(), f.begin(), f.end());
  }
  return frames;
}

// The reader of standard output goes away (as `framescout | head -1` does)
// before the frames come: with nothing but the listing to do, the program
// ends quietly with status 0 at its next line; with datagrams or spots it
// keeps running and sending them.
TEST(Startup, GoneStandardOutputEndsOnlyARunWithNothingElseToDo) {
  struct Case {
    const char* name;
    bool udp;
    bool spots;
  };
  for (const Case c : {Case{"listing only", false, false}, Case{"datagrams", true, false},
                       Case{"spots", false, true}}) {
    SCOPED_TRACE(c.name);
    FakeEngine engine({{wait_request(), pause_ms(300), send_chunk(beacons(5)), hold()}});
    UdpSink sink;
    TestHttpServer spots;
    std::vector<std::string> args = {framescout_binary(), "--ip", "127.0.0.1", "--port",
                                     engine.port_text()};
    if (c.udp) args.insert(args.end(), {"--uport", std::to_string(sink.port)});
    if (c.spots) args.insert(args.end(), {"--heardmap", "--heardmap-alt", spots.url()});
    Process scout = start_process(args);
    StopAtEnd stop_scout{scout};
    ASSERT_TRUE(wait_stdout(scout, WAITING, 5s)) << scout.err;
    ::close(scout.out_fd);
    scout.out_fd = -1;

    if (!c.udp && !c.spots) {
      EXPECT_TRUE(pump_process(scout, 5s));
      EXPECT_EQ(scout.exit_code, 0);
      EXPECT_EQ(scout.term_signal, 0);
      EXPECT_EQ(scout.err, "");
    } else {
      if (c.udp) {
        int events = 0;
        while (events < 6 && receive_datagram(sink, 5s)) ++events;  // the status event too
        EXPECT_EQ(events, 6);
      }
      if (c.spots) {
        EXPECT_TRUE(spots.wait_requests(5, 5s));
      }
      pump_process(scout, 300ms, [](const Process& p) { return p.exited; });
      EXPECT_FALSE(scout.exited);
      EXPECT_EQ(scout.term_signal, 0);
    }
    stop_process(scout);
  }
}

TEST(Startup, HeardmapAltWithoutHeardmapIsNamedAndTheRunGoesOn) {
  FakeEngine engine;
  TestHttpServer spots;
  const std::vector<std::string> base = {
      framescout_binary(), "--ip",           "127.0.0.1", "--port",
      engine.port_text(),  "--heardmap-alt", spots.url()};

  Process alone = start_process(base);
  StopAtEnd stop_alone{alone};
  ASSERT_TRUE(wait_stdout(alone, WAITING, 5s)) << alone.err;
  EXPECT_EQ(alone.err, HEARDMAP_ALT_WARNING);
  EXPECT_TRUE(alone.out.starts_with("Connecting to AGWPE server at ")) << alone.out;
  stop_process(alone);

  std::vector<std::string> with_heardmap = base;
  with_heardmap.push_back("--heardmap");
  Process both = start_process(with_heardmap);
  StopAtEnd stop_both{both};
  ASSERT_TRUE(wait_stdout(both, WAITING, 5s)) << both.err;
  EXPECT_EQ(both.err, "");
  stop_process(both);
}

}  // namespace
