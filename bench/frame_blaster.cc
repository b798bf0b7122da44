// frame_blaster: the fake packet engine of the throughput benchmark as a tool
// of its own, for looking at one program under strace, perf or callgrind.
// It listens on 127.0.0.1 (a port chosen by the system, printed first), and
// for each of CONNECTIONS clients waits for the monitor request, writes
// FRAMES generated frames as fast as the socket takes them and closes.
// With COSTS_FILE it also writes the per-frame costs that io_floor reads.
//
//   frame_blaster FRAMES [CONNECTIONS] [COSTS_FILE]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "blaster.h"
#include "stream.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_blaster FRAMES [CONNECTIONS] [COSTS_FILE]\n");
    return 2;
  }
  long long frames = std::atoll(argv[1]);
  long long connections = argc > 2 ? std::atoll(argv[2]) : 1;
  if (frames <= 0 || connections <= 0) {
    std::fprintf(stderr, "frame_blaster: FRAMES and CONNECTIONS must be positive\n");
    return 2;
  }
  std::size_t block_frames = frames < 1000000 ? static_cast<std::size_t>(frames) : 1000000;
  if (static_cast<std::size_t>(frames) % block_frames != 0) {
    std::fprintf(stderr, "frame_blaster: more than 1000000 FRAMES must be a multiple of it\n");
    return 2;
  }
  StreamBlock block = build_stream(block_frames);
  std::FILE* stream = std::tmpfile();
  if (!stream ||
      std::fwrite(block.bytes.data(), 1, block.bytes.size(), stream) != block.bytes.size() ||
      std::fflush(stream) != 0) {
    std::fprintf(stderr, "frame_blaster: cannot write the stream to a temporary file\n");
    return 1;
  }
  if (argc > 3) {
    if (auto error = write_costs_file(argv[3], block.costs); !error.empty()) {
      std::fprintf(stderr, "frame_blaster: %s\n", error.c_str());
      return 1;
    }
  }
  auto engine = blaster_listen();
  if (!engine) {
    std::fprintf(stderr, "frame_blaster: %s\n", engine.error().c_str());
    return 1;
  }
  std::printf("port %u\n", engine->port);
  std::fflush(stdout);
  for (long long i = 0; i < connections; ++i) {
    auto result = blast_one(*engine, fileno(stream), block.bytes.size(),
                            static_cast<std::size_t>(frames) / block_frames, 600000, 3600000);
    if (!result) {
      std::fprintf(stderr, "frame_blaster: %s\n", result.error().c_str());
      return 1;
    }
    std::printf("connection %lld: %zu bytes, %.3f s\n", i + 1, result->bytes_sent, result->seconds);
    std::fflush(stdout);
  }
  return 0;
}
