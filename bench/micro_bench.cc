// Micro-benchmarks of the frame path, on frames of the generated stream that
// the throughput benchmark sends. Console output goes to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/console.h"
#include "frame/decode.h"
#include "frame/dump.h"
#include "frame/frame_path.h"
#include "frame/json_events.h"
#include "frame/position.h"
#include "run/sinks.h"
#include "stream.h"
#include "wire/agwpe_frame.h"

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

// A console whose lines go to /dev/null, flushed as often as the link loop
// flushes (once per read of about eight frames).
struct DiscardConsole {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Console console{.out_fd = fd, .err_fd = fd};
  std::size_t handled = 0;
  ~DiscardConsole() { ::close(fd); }
  void frame_done() {
    if (++handled % 8 == 0) console_flush(console);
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

// The whole frame path of each sample frame, in console or debug mode.
void handle_frames(benchmark::State& state, bool debug, bool heard = false) {
  DiscardConsole discard;
  const auto& s = sample();
  Cli cli = bench_cli();
  cli.debug = debug;
  // The heard list starts empty (no such file) and is never written: the
  // loop that would write it is not served.
  if (heard) cli.heard = "/nonexistent/framescout-micro-bench/heard.json";
  RunState run{.cli = cli, .console = discard.console};
  (void)set_up_sinks(run);
  const FramePath path = frame_path(run);
  FrameScratch scratch;
  std::size_t i = 0;
  for (auto _ : state) {
    handle_frame(s.raw[i], s.frames[i], unix_micros_now(), path, scratch);
    discard.frame_done();
    if (++i == s.frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_handle_frame_console(benchmark::State& state) {
  handle_frames(state, false);
}
BENCHMARK(BM_handle_frame_console);

// Console mode with the heard list.
void BM_handle_frame_heard(benchmark::State& state) {
  handle_frames(state, false, true);
}
BENCHMARK(BM_handle_frame_heard);

void BM_handle_frame_debug(benchmark::State& state) {
  handle_frames(state, true);
}
BENCHMARK(BM_handle_frame_debug);

void BM_decode_frame(benchmark::State& state) {
  const auto& s = sample();
  Cli cli = bench_cli();
  MonitorState monitor;
  MonitorFrame mf;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_frame(s.frames[i], cli, "14:03:09", monitor, mf));
    if (++i == s.frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_frame);

void BM_extract_position(benchmark::State& state) {
  DiscardConsole discard;
  std::vector<std::string> texts;
  for (const auto& frame : sample().frames) texts.push_back(printable_text(frame.data));
  RandomSource random = seeded_random_source();
  std::size_t i = 0;
  for (auto _ : state) {
    auto position = extract_position(
        texts[i], [&] { return random_digit(random); }, discard.console);
    benchmark::DoNotOptimize(position);
    discard.frame_done();
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_extract_position);

void BM_data_event_json(benchmark::State& state) {
  Cli cli = bench_cli();
  // Each frame decoded with its own state, so that the views stay valid.
  std::vector<MonitorState> states(sample().frames.size());
  std::vector<MonitorFrame> decoded(sample().frames.size());
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    decode_frame(sample().frames[k], cli, "14:03:09", states[k], decoded[k]);
    decoded[k].frame_type = "UI";
  }
  PositionTexts position{"49.05833333333333", "-72.02916666666667"};
  DataEventWriter writer;
  std::size_t i = 0;
  for (auto _ : state) {
    std::string_view json = data_event_json(cli, decoded[i], position, 1700000000, writer);
    benchmark::DoNotOptimize(json);
    if (++i == decoded.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_data_event_json);

}  // namespace

BENCHMARK_MAIN();
