#include "common/siphash.h"

#include <bit>
#include <cstring>

namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// The last `left` (0 to 7) bytes as a little-endian word, read in at most
// three loads rather than byte by byte: overlapping loads put the same byte
// at the same place.
uint64_t tail_word(const char* p, std::size_t left) {
  if (left >= 4) {
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + left - 4, 4);
    return uint64_t{low} | uint64_t{high} << (8 * (left - 4));
  }
  if (left == 0) return 0;
  const auto byte = [p](std::size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
  return byte(0) | byte(left / 2) << (8 * (left / 2)) | byte(left - 1) << (8 * (left - 1));
}

}  // namespace

uint64_t siphash13(const SipKey& key, std::string_view bytes) {
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    uint64_t m = 0;
    std::memcpy(&m, p + at, 8);
    s.absorb(m);
  }
  s.absorb(uint64_t{n & 0xFF} << 56 | tail_word(p + at, n - at));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
