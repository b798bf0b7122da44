#pragma once

#include <cstddef>
#include <cstdint>

/// The UTF-8 sequence that starts at p[0] of p[0..n) (n > 0, p[0] at least
/// 0x80): `length` counts the lead byte and the continuation bytes that fit
/// it, at least 1; `whole` says whether they make one valid character (not a
/// stray continuation byte, a cut-short sequence, an overlong form, a
/// surrogate or a value above U+10FFFF).
struct Utf8Sequence {
  std::size_t length = 1;
  bool whole = false;
};

/// Reads the sequence at the start of p[0..n) as described above.
Utf8Sequence utf8_sequence(const uint8_t* p, std::size_t n);
