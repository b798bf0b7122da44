// kiss_capture: writes one generated stream of AX.25 frames twice, as the
// KISS bytes a TNC sends over TCP (for framescout --kiss against the fake
// engine) and as a pcap capture of link type 202 (for framescout --replay),
// so that the live run and the replay handle the same frames. The mix: 70%
// APRS position reports from 500 sources, some repeated by a digipeater, 20%
// I and RR frames between 40 station pairs, 10% SABM, UA, DISC and status
// reports; the records are a millisecond apart.
//
//   kiss_capture FRAMES KISS_FILE PCAP_FILE [SEED]

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fixtures/kiss_bytes.h"
#include "fixtures/pcap_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int APRS_SOURCES = 500;
constexpr int PAIRS = 40;
constexpr int LINKTYPE_AX25_KISS = 202;
// 2027-01-15T08:00:00Z.
constexpr int64_t T0_US = 1800000000LL * 1000000;

Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string source_call(int n) {
  return "K" + std::to_string(n % 10) + std::string(1, static_cast<char>('A' + n / 10 % 26)) +
         std::string(1, static_cast<char>('A' + n / 260));
}

Bytes position_report(std::mt19937& random, int source) {
  char info[64];
  std::snprintf(info, sizeof info, "!%02d%02d.%02dN/%03d%02d.%02dW-PHG5130 %u",
                static_cast<int>(random() % 80), static_cast<int>(random() % 60),
                static_cast<int>(random() % 100), static_cast<int>(random() % 180),
                static_cast<int>(random() % 60), static_cast<int>(random() % 100),
                static_cast<unsigned>(random() % 1000));
  const bool digipeated = random() % 3 == 0;
  return aprs_ax25({source_call(source), source % 16},
                   {{"WIDE1", 1}, {"WIDE2", digipeated ? 1 : 2}}, digipeated ? 1 : 0, 0x03,
                   text_bytes(info));
}

Bytes connected_frame(std::mt19937& random, int pair, std::size_t n) {
  const Station from{"N" + std::to_string(pair % 10) + "CON", pair / 10};
  const Station to{"N" + std::to_string(pair % 10) + "BBS", pair / 10};
  const auto nr = static_cast<uint8_t>((n % 8) << 5);
  if (random() % 4 == 0)
    return ax25_bytes(
        {.destination = to, .source = from, .body = {static_cast<uint8_t>(nr | 0x01)}});
  Bytes body = {static_cast<uint8_t>(nr | ((n + 1) % 8) << 1), 0xF0};
  const Bytes text = text_bytes("line " + std::to_string(n) + " of the session\r");
  body.insert(body.end(), text.begin(), text.end());
  return ax25_bytes({.destination = to, .source = from, .body = body});
}

Bytes other_frame(std::mt19937& random, int pair) {
  const Station from{"N" + std::to_string(pair % 10) + "CON", pair / 10};
  const Station to{"N" + std::to_string(pair % 10) + "BBS", pair / 10};
  switch (random() % 4) {
    case 0:
      return ax25_bytes({.destination = to, .source = from, .body = {0x3F}});
    case 1:
      return ax25_bytes(
          {.destination = from, .source = to, .bits = CommandBits::response, .body = {0x73}});
    case 2:
      return ax25_bytes({.destination = to, .source = from, .body = {0x53}});
    default:
      return aprs_ax25(from, {}, 0, 0x03, text_bytes(">Status: on the air"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kiss_capture FRAMES KISS_FILE PCAP_FILE [SEED]\n");
    return 2;
  }
  const long long frames = std::atoll(argv[1]);
  if (frames <= 0) {
    std::fprintf(stderr, "kiss_capture: FRAMES must be positive\n");
    return 2;
  }
  std::mt19937 random(argc > 4 ? static_cast<unsigned>(std::atoll(argv[4])) : 1u);
  Bytes stream;
  std::vector<PcapRecord> records;
  records.reserve(static_cast<std::size_t>(frames));
  for (std::size_t n = 0; n < static_cast<std::size_t>(frames); ++n) {
    const unsigned kind = random() % 10;
    const int pair = static_cast<int>(random() % PAIRS);
    const Bytes frame = kind < 7
                            ? position_report(random, static_cast<int>(random() % APRS_SOURCES))
                        : kind < 9 ? connected_frame(random, pair, n)
                                   : other_frame(random, pair);
    const Bytes kiss = kiss_bytes(frame);
    stream.insert(stream.end(), kiss.begin(), kiss.end());
    records.push_back(kiss_record(T0_US + static_cast<int64_t>(n) * 1000, frame));
  }
  if (!write_file(argv[2], stream) ||
      !write_file(argv[3], pcap_bytes(LINKTYPE_AX25_KISS, records))) {
    std::fprintf(stderr, "kiss_capture: cannot write the files\n");
    return 1;
  }
  return 0;
}
