#pragma once

#include <cstdint>
#include <string_view>

/// A 128-bit SipHash key.
struct SipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

/// SipHash-1-3 of `bytes` under `key`: a keyed hash for tables whose keys
/// come from anyone on the air, so that colliding keys cannot be made up
/// without knowing `key`.
uint64_t siphash13(const SipKey& key, std::string_view bytes);
