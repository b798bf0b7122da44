// heard_memory: hears a million invented call signs (one frame each, with a
// position and a three-hop path) into a heard list, writes the full list to a
// heard file, and prints the entries kept, the time per frame and the peak
// RSS of the process.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "station/heard_file.h"
#include "station/heard_list.h"

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::stol(argv[1]) : 1000000;
  HeardList list;
  const Position at{49.05, -72.03};
  char call[16];
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) {
    const int n = std::snprintf(call, sizeof call, "X%ld-%ld", i / 16, i % 16);
    update_heard(list, HeardFrame{.call = std::string_view(call, static_cast<std::size_t>(n)),
                                  .time = 1766200000 + i,
                                  .path = "APRS,DIGI1,WIDE1-1*,WIDE2-1",
                                  .route = HeardRoute::via,
                                  .via = "WIDE1-1",
                                  .position = &at});
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage filled{};
  ::getrusage(RUSAGE_SELF, &filled);

  const std::string file = "/tmp/heard-memory-" + std::to_string(::getpid()) + ".json";
  const auto write_start = std::chrono::steady_clock::now();
  auto written = write_heard_file(file, list, Position{49.0, -72.0});
  const double write_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - write_start).count();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  std::FILE* f = std::fopen(file.c_str(), "r");
  long bytes = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    bytes = std::ftell(f);
    std::fclose(f);
  }
  ::unlink(file.c_str());

  std::printf("calls heard: %ld\nentries kept: %zu\nns per frame: %.0f\n", calls,
              list.entries.size(), seconds * 1e9 / static_cast<double>(calls));
  std::printf("peak RSS after hearing: %.1f MiB\n", static_cast<double>(filled.ru_maxrss) / 1024);
  std::printf("heard file: %s, %ld bytes in %.3f s; peak RSS after writing: %.1f MiB\n",
              written ? "written" : written.error().c_str(), bytes, write_seconds,
              static_cast<double>(after.ru_maxrss) / 1024);
  return written && list.entries.size() <= MAX_HEARD_STATIONS ? 0 : 1;
}
