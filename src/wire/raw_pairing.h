#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wire/agwpe_frame.h"

/// Most channels whose raw frame may wait for its monitor record at once; one
/// waits per channel.
inline constexpr std::size_t RAW_PENDING_MAX = 4;

/// Longest AX.25 frame a raw frame record is kept for; a longer one is
/// dropped (its monitor record then comes without it).
inline constexpr std::size_t RAW_MAX_FRAME = 4096;

/// A raw frame waiting for its monitor record.
struct PendingRaw {
  bool waiting = false;
  uint64_t since = 0;  ///< when it began waiting, in records kept before it
  int32_t channel = 0;
  std::array<uint8_t, 10> call_from{};
  std::array<uint8_t, 10> call_to{};
  std::vector<uint8_t> ax25;
};

/// One connection's raw frames not yet paired with their monitor records,
/// and the last one paired. Its memory stays bounded: at most
/// RAW_PENDING_MAX + 1 frames of at most RAW_MAX_FRAME bytes.
struct RawPairing {
  std::array<PendingRaw, RAW_PENDING_MAX> slots;
  std::size_t waiting = 0;  ///< slots with a frame waiting
  uint64_t kept = 0;
  std::vector<uint8_t> paired;
};

/// Feeds one record of the stream, in stream order, and gives the AX.25
/// frame (no checksum, address bits as received) of a monitor record when
/// its raw frame came before it; empty otherwise. A raw frame record
/// (RAW_DATA_KIND) is kept as its channel's waiting frame, in place of one that
/// waited there already; when RAW_PENDING_MAX other channels have one waiting,
/// the one that waited longest is dropped. A monitor record of a received
/// frame ('U', 'I', 'S') takes its channel's waiting frame when the call signs
/// of the two records match; a waiting frame whose record did not match is
/// dropped. Other records (the engine's own transmissions, 'T') leave the
/// waiting frames alone. The frame given stays valid until the next call.
std::span<const uint8_t> pair_raw(RawPairing& pairing, const AgwpeFrame& record);
