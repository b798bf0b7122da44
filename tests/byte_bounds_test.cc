// Large texts meet an output that takes nothing: a spot server that never
// answers, a broker that is stopped. What waits is bounded in bytes, so the
// program's memory stays small whatever comes in.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/http_server.h"
#include "fixtures/metrics_fetch.h"
#include "fixtures/mqtt_broker.h"
#include "fixtures/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int FRAMES = 1100;
constexpr std::size_t TEXT_BYTES = 1000000;
constexpr long RSS_LIMIT_KB = 64 * 1024;

// The sum of the values of every series of `name` in metrics `text`.
double metric_sum(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  double sum = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(name + "{") && !line.starts_with(name + " ")) continue;
    sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

// An engine that sends FRAMES UI frames of TEXT_BYTES of text each.
FakeEngine large_texts() {
  return FakeEngine(
      {{wait_request(), pause_ms(500),
        send_chunk(monitor_frame(beacon("N0CALL-9", std::string(TEXT_BYTES, 'x'))), FRAMES),
        hold()}});
}

// Runs the program with `extra` against large_texts() until every frame was
// heard (at most 120 s) and returns its peak RSS in kB and its last metrics.
struct Outcome {
  long peak_kb = -1;
  std::string metrics;
};
Outcome run_large_texts(std::initializer_list<std::string> extra,
                        const std::function<void(uint16_t)>& once_up = {}) {
  FakeEngine engine = large_texts();
  const uint16_t port = free_port();
  std::vector<std::string> args =
      program_args(engine, {"--metrics", "127.0.0.1:" + std::to_string(port)});
  args.insert(args.end(), extra);
  // The listing of a gigabyte of text is not kept.
  Process p = start_process(args, {.capture_stdout = false});
  StopAtEnd stop{p};
  Outcome outcome;
  EXPECT_NE(metrics_with(port, "framescout_link_up 1", 10s).find("framescout_link_up 1"),
            std::string::npos)
      << p.err;
  if (once_up) once_up(port);
  const auto deadline = Clock::now() + 120s;
  while (Clock::now() < deadline) {
    outcome.metrics = metrics_with(port, "framescout_frames_total", 2s);
    if (metric_sum(outcome.metrics, "framescout_frames_total") >= FRAMES) break;
    pump_process(p, 200ms);
  }
  outcome.peak_kb = status_kb(p.pid, "VmHWM");
  std::cout << "peak RSS " << outcome.peak_kb << " kB\n";
  EXPECT_GE(metric_sum(outcome.metrics, "framescout_frames_total"), FRAMES) << p.err;
  return outcome;
}

// The resident size a normal build keeps under its bounds; a sanitizer's
// shadow memory and quarantine say nothing of them, so there the counts
// alone are checked.
void expect_bounded_rss(long peak_kb) {
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak_kb, RSS_LIMIT_KB);
#else
  (void)peak_kb;
#endif
}

TEST(ByteBounds, SilentSpotServerHoldsAtMostTheSpotBytes) {
  TestHttpServer server({.behaviour = HttpBehaviour::HANG});
  const Outcome outcome = run_large_texts({"--heardmap", "--heardmap-alt", server.url()});
  expect_bounded_rss(outcome.peak_kb);
  // At most 16 MiB of spots of a megabyte each wait, besides the one under
  // way.
  const double waiting = metric_sum(outcome.metrics, "framescout_spot_queue");
  EXPECT_GE(waiting, 2);
  EXPECT_LE(waiting, 17);
  EXPECT_EQ(metric_sum(outcome.metrics, "framescout_spots_total") + waiting, FRAMES);
  EXPECT_GE(metric_sum(outcome.metrics, "framescout_spots_total{result=\"dropped\"}"), FRAMES - 17);
}

TEST(ByteBounds, StoppedBrokerHoldsAtMostTheMqttBytes) {
  MqttBroker broker;
  const Outcome outcome =
      run_large_texts({"--mqtt", broker.url(), "--mqtt-prefix", "t/b"}, [&](uint16_t port) {
        EXPECT_NE(metrics_with(port, "framescout_mqtt_up 1", 10s).find("framescout_mqtt_up 1"),
                  std::string::npos);
        ::kill(broker.process.pid, SIGSTOP);
      });
  ::kill(broker.process.pid, SIGCONT);
  expect_bounded_rss(outcome.peak_kb);
  EXPECT_GT(metric_sum(outcome.metrics, "framescout_mqtt_messages_total{result=\"dropped\"}"),
            FRAMES / 2);
  EXPECT_EQ(metric_sum(outcome.metrics, "framescout_mqtt_up"), 1);
}

}  // namespace
