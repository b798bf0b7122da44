/*
 * Matches each raw AX.25 frame with the monitor record that follows it on the same channel. Raw
 * records wait in a fixed set of slots, at most one per channel; a received monitor record empties
 * its channel's slot and gets the frame if the call signs agree. The waiting count must change
 * with every slot's flag, as pair_raw returns early when it is 0.
 */
#include "wire/raw_pairing.h"

namespace {

bool received_monitor_kind(uint8_t kind) {
  return kind == 'U' || kind == 'I' || kind == 'S';
}

PendingRaw* waiting_on(RawPairing& pairing, int32_t channel) {
  for (PendingRaw& slot : pairing.slots)
    if (slot.waiting && slot.channel == channel) return &slot;
  return nullptr;
}

// The slot a new raw frame on `channel` goes to: its channel's, a free one, or the
// one that has waited longest.
PendingRaw& slot_for(RawPairing& pairing, int32_t channel) {
  if (PendingRaw* same = waiting_on(pairing, channel)) return *same;
  PendingRaw* chosen = &pairing.slots.front();
  for (PendingRaw& slot : pairing.slots) {
    if (!slot.waiting) return slot;
    if (slot.since < chosen->since) chosen = &slot;
  }
  return *chosen;
}

void keep_raw(RawPairing& pairing, const AgwpeFrame& record) {
  // The first data byte is the engine's own (always 0), not the frame's.
  const std::span<const uint8_t> data = record.data;
  if (data.size() < 2 || data.size() - 1 > RAW_MAX_FRAME) {
    // An older frame must go too, or the next monitor record would be paired with the wrong one.
    if (PendingRaw* old = waiting_on(pairing, record.channel)) {
      old->waiting = false;
      --pairing.waiting;
    }
    return;
  }
  PendingRaw& slot = slot_for(pairing, record.channel);
  if (!slot.waiting) ++pairing.waiting;
  slot.waiting = true;
  // Grows with each frame kept, so the smallest value marks the longest wait.
  slot.since = pairing.kept++;
  slot.channel = record.channel;
  slot.call_from = record.call_from;
  slot.call_to = record.call_to;
  slot.ax25.assign(data.begin() + 1, data.end());
}

}  // namespace

std::span<const uint8_t> pair_raw(RawPairing& pairing, const AgwpeFrame& record) {
  if (record.data_kind == RAW_DATA_KIND) {
    keep_raw(pairing, record);
    return {};
  }
  if (pairing.waiting == 0 || !received_monitor_kind(record.data_kind)) return {};
  PendingRaw* slot = waiting_on(pairing, record.channel);
  if (slot == nullptr) return {};
  // Freed before the calls are compared, so a mismatch drops the frame as well.
  slot->waiting = false;
  --pairing.waiting;
  if (slot->call_from != record.call_from || slot->call_to != record.call_to) return {};
  // Hands the frame over without copying and leaves the slot the previous buffer to reuse.
  pairing.paired.swap(slot->ax25);
  return pairing.paired;
}
