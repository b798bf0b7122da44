#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Scans of the frame path that look at 16 bytes per step, written with the
// compiler's generic vector types so that they build (and stay correct) on any
// target; where the target has vector registers they use them.

namespace byte_scan_detail {

using Bytes16 = uint8_t __attribute__((vector_size(16)));
using SignedBytes16 = int8_t __attribute__((vector_size(16)));

inline Bytes16 load16(const void* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bit k set for each set lane k of a comparison result.
inline unsigned lane_mask(Bytes16 hits) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hits)));
#else
  unsigned mask = 0;
  for (int k = 0; k < 16; ++k) mask |= static_cast<unsigned>(hits[k] != 0) << k;
  return mask;
#endif
}

// The bytes of `b` read as signed: those from 0x80 on are then below 0.
inline SignedBytes16 as_signed(Bytes16 b) {
  return reinterpret_cast<SignedBytes16>(b);
}
inline int8_t as_signed(uint8_t b) {
  return static_cast<int8_t>(b);
}

// Calls `on_hit(offset)` for each byte of `p[0..n)` for which `hit` (a test on
// a whole Bytes16, giving a comparison result) holds, in order, until
// `on_hit` returns false; false when it was stopped so.
template <typename Hit, typename OnHit>
inline bool for_each_hit(const uint8_t* p, std::size_t n, Hit hit, OnHit on_hit) {
  auto visit = [&](unsigned mask, std::size_t base) {
    for (; mask != 0; mask &= mask - 1) {
      if (!on_hit(base + static_cast<std::size_t>(__builtin_ctz(mask)))) return false;
    }
    return true;
  };
  auto mask_of = [&](Bytes16 block) { return lane_mask(reinterpret_cast<Bytes16>(hit(block))); };
  if (n < 16) {
    // A short text is tested as one block, padded; lanes past its end are
    // masked off.
    uint8_t padded[16];
    std::memset(padded, 'a', sizeof padded);
    if (n > 0) std::memcpy(padded, p, n);
    return visit(mask_of(load16(padded)) & ((1u << n) - 1), 0);
  }
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (!visit(mask_of(load16(p + i)), i)) return false;
  }
  if (i == n) return true;
  // The last block overlaps the one before; the lanes visited there already
  // are masked off.
  const std::size_t overlap = 16 - (n - i);
  return visit(mask_of(load16(p + n - 16)) >> overlap << overlap, n - 16);
}

// Offset of the first byte of `p[0..n)` for which `hit` holds, or `n`.
template <typename Hit>
inline std::size_t find_first(const uint8_t* p, std::size_t n, Hit hit) {
  std::size_t first = n;
  for_each_hit(p, n, hit, [&](std::size_t at) {
    first = at;
    return false;
  });
  return first;
}

}  // namespace byte_scan_detail

/// Calls `on_stop(offset)`, in order, for each byte of `p[0..n)` that is a
/// line end (CR, LF) or that the printable-text filter drops (not 0x20..0x7E,
/// TAB, LF or CR), until `on_stop` returns false; false when it was stopped
/// so.
template <typename OnStop>
inline bool for_each_line_end_or_dropped(const uint8_t* p, std::size_t n, OnStop on_stop) {
  return byte_scan_detail::for_each_hit(
      p, n,
      [](auto b) {
        auto s = byte_scan_detail::as_signed(b);
        return ((s < 0x20) | (s == 0x7F)) & (s != '\t');
      },
      on_stop);
}

/// Length of the leading run of `p[0..n)` made only of bytes 0x20..0x7E, TAB,
/// LF and CR (the bytes the printable-text filter keeps).
inline std::size_t printable_run(const uint8_t* p, std::size_t n) {
  return byte_scan_detail::find_first(p, n, [](auto b) {
    // Signed, "below 0x20" also takes every byte from 0x80 on.
    auto s = byte_scan_detail::as_signed(b);
    return ((s < 0x20) | (s == 0x7F)) & (s != '\t') & (s != '\n') & (s != '\r');
  });
}

/// Length of the leading run of `p[0..n)` holding no byte below 0x20, no 0x7F
/// and none of 0xC2, 0xD8, 0xE2, 0xEF (the lead bytes of the C1 controls and
/// of the bidirectional and invisible format characters): text that is safe
/// on a terminal as it stands.
inline std::size_t terminal_clean_run(const char* p, std::size_t n) {
  return byte_scan_detail::find_first(reinterpret_cast<const uint8_t*>(p), n, [](auto b) {
    return (b < 0x20) | (b == 0x7F) | (b == 0xC2) | (b == 0xD8) | (b == 0xE2) | (b == 0xEF);
  });
}

/// Length of the leading run of `p[0..n)` holding no space, TAB, LF, CR or
/// '<' (the bytes that end the via token of a monitor header).
inline std::size_t via_token_run(const char* p, std::size_t n) {
  return byte_scan_detail::find_first(reinterpret_cast<const uint8_t*>(p), n, [](auto b) {
    return (b == ' ') | (b == '\t') | (b == '\n') | (b == '\r') | (b == '<');
  });
}

/// What a 10-byte call-sign field holds before its first NUL: how many bytes
/// (10 without a NUL), and whether they are all ASCII and all 0x20..0x7E.
struct FieldScan {
  std::size_t length = 0;
  bool ascii = false;
  bool printable = false;
};

/// Scans the 10-byte field at `p` in one 16-byte step.
inline FieldScan scan_field10(const uint8_t* p) {
  using namespace byte_scan_detail;
  // The lanes past the field read as NULs, so a NUL is always found.
  uint8_t padded[16] = {};
  std::memcpy(padded, p, 10);
  const Bytes16 b = load16(padded);
  const SignedBytes16 s = as_signed(b);
  const unsigned nul = lane_mask(reinterpret_cast<Bytes16>(b == 0));
  const std::size_t length = static_cast<std::size_t>(__builtin_ctz(nul));
  const unsigned before = (1u << length) - 1;
  // Signed, "below 0x20" also takes every byte from 0x80 on.
  const unsigned high = lane_mask(reinterpret_cast<Bytes16>(s < 0));
  const unsigned unprintable = lane_mask(reinterpret_cast<Bytes16>((s < 0x20) | (s == 0x7F)));
  return {length, (high & before) == 0, (unprintable & before) == 0};
}

/// Whether the ASCII text `p[0..n)`, n at most 16, holds "NODES" in any
/// letter case, found in one 16-byte step.
inline bool short_ascii_has_nodes(const char* p, std::size_t n) {
  using namespace byte_scan_detail;
  uint8_t padded[16] = {};
  if (n > 0) std::memcpy(padded, p, n);
  Bytes16 b = load16(padded);
  b -= ((b >= 'a') & (b <= 'z')) & 0x20;
  auto lanes = [&](char c) { return lane_mask(reinterpret_cast<Bytes16>(b == c)); };
  const unsigned starts =
      lanes('N') & lanes('O') >> 1 & lanes('D') >> 2 & lanes('E') >> 3 & lanes('S') >> 4;
  return starts != 0;
}
