// io_floor: the least work any monitor can do for a stream of AGWPE frames.
// It connects, sends the 36-byte monitor request, reads in 1024-byte chunks,
// cuts frames by data_len and, for each frame, writes as many console bytes
// as framescout writes for it in one write (and in UDP mode sends a datagram
// of the data event's size from a fresh socket). With the -per-read suffix on
// the mode, the console bytes of all frames cut from one read go out in one
// write after the read instead. How many bytes that is comes from the costs
// file that the stream generator wrote next to the stream; the frame's
// contents are never interpreted.
//
//   io_floor PORT COSTS_FILE [console|debug|udp][-per-read] [UDP_PORT]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t HEADER_LEN = 36;
constexpr std::size_t READ_CHUNK = 1024;

char g_filler[65536];

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_text(const std::string& text) {
  write_all(1, text.data(), text.size());
}

void write_filler(std::size_t size) {
  while (size > 0) {
    std::size_t now = size < sizeof g_filler ? size : sizeof g_filler;
    write_all(1, g_filler, now);
    size -= now;
  }
}

// The per-frame costs, read in order and started over at the end of the file
// when the stream repeats its block.
struct CostReader {
  std::FILE* file;
  uint32_t next[3];

  bool read() {
    uint8_t raw[12];
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) {
      std::rewind(file);
      if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) return false;
    }
    for (int i = 0; i < 3; ++i) {
      const uint8_t* p = raw + 4 * i;
      next[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
    }
    return true;
  }
};

void send_datagram(const sockaddr_in& to, std::size_t size) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::fprintf(stderr, "REASON: socket: %s\n", std::strerror(errno));
    std::exit(101);
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  ::sendto(fd, g_filler, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: io_floor PORT COSTS_FILE [console|debug|udp][-per-read] [UDP_PORT]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::string mode = argc > 3 ? argv[3] : "console";
  int udp_port = argc > 4 ? std::atoi(argv[4]) : 0;
  constexpr std::string_view PER_READ = "-per-read";
  bool per_read = mode.ends_with(PER_READ);
  if (per_read) mode.resize(mode.size() - PER_READ.size());
  bool debug = mode == "debug";
  bool udp = mode == "udp";
  if (port <= 0 || port > 65535 || (!debug && !udp && mode != "console") ||
      (udp && (udp_port <= 0 || udp_port > 65535))) {
    std::fprintf(stderr, "io_floor: bad arguments\n");
    return 2;
  }
  CostReader costs{std::fopen(argv[2], "rb"), {}};
  if (!costs.file) {
    std::fprintf(stderr, "io_floor: cannot open %s\n", argv[2]);
    return 2;
  }
  for (std::size_t i = 0; i < sizeof g_filler; ++i) g_filler[i] = i % 64 == 63 ? '\n' : 'x';

  sockaddr_in udp_to{};
  udp_to.sin_family = AF_INET;
  udp_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  udp_to.sin_port = htons(static_cast<uint16_t>(udp_port));
  if (udp) {
    write_text("UDP client started at 127.0.0.1:" + std::to_string(udp_port) + "\n");
    // The status event: {"text":"UDP client connected","timestamp":N,"type":"status"}.
    send_datagram(udp_to, 70);
  }

  write_text("Connecting to AGWPE server at 127.0.0.1:" + std::to_string(port) + "\n");
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in engine{};
  engine.sin_family = AF_INET;
  engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  engine.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&engine), sizeof engine) != 0) {
    std::fprintf(stderr, "Failed to connect: %s\n", std::strerror(errno));
    return 1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  uint8_t request[HEADER_LEN] = {};
  request[4] = 'm';
  if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    std::fprintf(stderr, "Error: Failed to send monitor command\n");
    return 1;
  }
  write_text("Sent monitor command on channel 0. Waiting for frames...\n");

  std::vector<uint8_t> buffer(1 << 16);
  std::size_t used = 0;
  for (;;) {
    if (buffer.size() - used < READ_CHUNK) buffer.resize(buffer.size() * 2);
    ssize_t n = ::recv(fd, buffer.data() + used, READ_CHUNK, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      write_text("Connection closed by server.\n");
      break;
    }
    if (n < 0) {
      std::fprintf(stderr, "Read error: %s\n", std::strerror(errno));
      break;
    }
    used += static_cast<std::size_t>(n);
    std::size_t begin = 0;
    std::size_t pending = 0;
    while (used - begin >= HEADER_LEN) {
      const uint8_t* p = buffer.data() + begin + 28;
      uint32_t data_len = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
      std::size_t total = HEADER_LEN + data_len;
      if (used - begin < total) break;
      if (!costs.read()) {
        std::fprintf(stderr, "io_floor: empty costs file\n");
        return 1;
      }
      std::size_t console_bytes = debug ? costs.next[1] : costs.next[0];
      if (per_read) {
        pending += console_bytes;
      } else {
        write_filler(console_bytes);
      }
      if (udp && costs.next[2] > 0) send_datagram(udp_to, costs.next[2]);
      begin += total;
    }
    write_filler(pending);
    std::memmove(buffer.data(), buffer.data() + begin, used - begin);
    used -= begin;
  }
  ::close(fd);
  write_text("Disconnected. Reconnecting in 5000 ms...\n");
  ::sleep(5);
  return 0;
}
