// The heard list's cost per frame for stations whose call signs were made to
// collide under the unkeyed hash of earlier releases, beside as many ordinary
// call signs: with the seeded hash the two cost about the same.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fixtures/colliding_calls.h"
#include "station/heard_list.h"

namespace {

// As many stations as the list holds; the colliding ones agree in the low 12
// bits of the unkeyed hash, so an index keyed by it put them in a few places.
constexpr std::size_t STATIONS = 65536;
constexpr uint32_t COLLIDING_MASK = 4095;

const std::vector<std::string>& calls(bool colliding) {
  static const std::vector<std::string> made_to_collide = colliding_calls(STATIONS, COLLIDING_MASK);
  static const std::vector<std::string> ordinary = colliding_calls(STATIONS, 0);
  return colliding ? made_to_collide : ordinary;
}

void BM_heard_update(benchmark::State& state) {
  const std::vector<std::string>& keys = calls(state.range(0) != 0);
  HeardList list;
  int64_t time = 1;
  for (const std::string& call : keys) update_heard(list, {.call = call, .time = time});
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(update_heard(list, {.call = keys[i], .time = ++time}));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) != 0 ? "made to collide" : "ordinary");
}
BENCHMARK(BM_heard_update)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
