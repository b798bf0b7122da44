// Micro-benchmarks of the frame path, on frames of the generated stream that
// the throughput benchmark sends. Console output goes to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "agwpe/dump.h"
#include "agwpe/frame.h"
#include "cli/cli.h"
#include "common/console.h"
#include "monitor/handle_frame.h"
#include "monitor/position.h"
#include "report/json_events.h"
#include "stream.h"

namespace {

constexpr std::size_t SAMPLE_FRAMES = 4096;

// The raw bytes of each sample frame and the frame cut from them.
struct Sample {
  StreamBlock block = build_stream(SAMPLE_FRAMES);
  std::vector<std::span<const uint8_t>> raw;
  std::vector<AgwpeFrame> frames;

  Sample() {
    std::span<const uint8_t> rest(block.bytes);
    while (rest.size() >= HEADER_LEN) {
      std::size_t size = frames_end(rest, 1);
      raw.push_back(rest.first(size));
      rest = rest.subspan(size);
      if (auto cut = parse_frame(raw.back())) frames.push_back(std::move(cut->frame));
    }
  }
};

const Sample& sample() {
  static const Sample s;
  return s;
}

// Sends console lines to /dev/null for the lifetime of a benchmark.
struct DiscardConsole {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  DiscardConsole() { console_set_out_fd(fd); }
  ~DiscardConsole() {
    console_set_out_fd(-1);
    ::close(fd);
  }
};

Cli bench_cli() {
  Cli cli;
  cli.ip = "127.0.0.1";
  cli.port = 8000;
  return cli;
}

void BM_parse_frame(benchmark::State& state) {
  const auto& raw = sample().raw;
  std::size_t i = 0;
  for (auto _ : state) {
    auto cut = parse_frame(raw[i]);
    benchmark::DoNotOptimize(cut);
    if (++i == raw.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_parse_frame);

void BM_handle_frame_console(benchmark::State& state) {
  DiscardConsole discard;
  const auto& frames = sample().frames;
  Cli cli = bench_cli();
  LinkBuffers link_buffers;
  LastPositions last_positions;
  TrustStore trust;
  std::size_t i = 0;
  for (auto _ : state) {
    handle_frame(frames[i], cli, link_buffers, last_positions, trust);
    if (++i == frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_handle_frame_console);

// The debug path of one frame: the dump, then handle_frame without a report.
void BM_dump_and_handle_frame(benchmark::State& state) {
  DiscardConsole discard;
  const auto& s = sample();
  Cli cli = bench_cli();
  cli.debug = true;
  LinkBuffers link_buffers;
  LastPositions last_positions;
  TrustStore trust;
  std::size_t i = 0;
  for (auto _ : state) {
    dump_frame(s.raw[i], s.frames[i]);
    handle_frame(s.frames[i], cli, link_buffers, last_positions, trust);
    if (++i == s.frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_dump_and_handle_frame);

void BM_extract_position(benchmark::State& state) {
  DiscardConsole discard;
  std::vector<std::string> texts;
  for (const auto& frame : sample().frames) texts.push_back(printable_text(frame.data));
  std::size_t i = 0;
  for (auto _ : state) {
    auto position = extract_position(texts[i]);
    benchmark::DoNotOptimize(position);
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_extract_position);

void BM_data_event_json(benchmark::State& state) {
  Cli cli = bench_cli();
  std::vector<MonitorFrame> decoded;
  for (const auto& frame : sample().frames) {
    MonitorFrame mf;
    mf.time_of_day = "14:03:09";
    mf.call_from = callsign_text(frame.call_from);
    mf.call_to = callsign_text(frame.call_to);
    mf.path = mf.call_to + ",WIDE1-1";
    mf.text = printable_text(frame.data);
    mf.frame_type = "UI";
    decoded.push_back(std::move(mf));
  }
  PositionTexts position{"49.05833333333333", "-72.02916666666667"};
  std::size_t i = 0;
  for (auto _ : state) {
    std::string json = data_event_json(cli, decoded[i], position, 1700000000);
    benchmark::DoNotOptimize(json);
    if (++i == decoded.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_data_event_json);

}  // namespace

BENCHMARK_MAIN();
