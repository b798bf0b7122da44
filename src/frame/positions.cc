#include "frame/positions.h"

#include <charconv>
#include <cstring>

#include "common/recency.h"

namespace {

// Puts the coordinate text of `value` into `out`, reusing its memory.
void assign_coordinate(std::string& out, double value) {
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double; 400 bytes hold any finite double in that form.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) end = buf;
  out.assign(buf, end);
}

// Bitwise, so that -0 and 0 (different texts) never count as the same.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A new entry for `call_from`, unlinked. In a full memory it is the least
// recently heard entry under its new key, so its memory (key and texts
// included) is reused rather than freed and allocated again.
PositionEntry& new_entry(LastPositions& memory, std::string_view call_from) {
  if (memory.entries.size() < MAX_POSITION_SOURCES || !memory.oldest) {
    auto [it, inserted] = memory.entries.try_emplace(std::string(call_from));
    it->second.call = &it->first;
    return it->second;
  }
  PositionEntry& oldest = *memory.oldest;
  recency_detach(memory, oldest);
  auto node = memory.entries.extract(*oldest.call);
  node.key().assign(call_from);
  auto inserted = memory.entries.insert(std::move(node));
  PositionEntry& entry = inserted.position->second;
  entry.call = &inserted.position->first;
  return entry;
}

}  // namespace

std::string coordinate_text(double value) {
  std::string text;
  assign_coordinate(text, value);
  return text;
}

StoredPosition& update_position(LastPositions& last_positions, std::string_view call_from,
                                const Position& position) {
  auto found = last_positions.entries.find(call_from);
  PositionEntry* entry = nullptr;
  bool fresh = found == last_positions.entries.end();
  if (fresh) {
    entry = &new_entry(last_positions, call_from);
    recency_link_newest(last_positions, *entry);
  } else {
    entry = &found->second;
    recency_mark_used(last_positions, *entry);
  }
  StoredPosition& stored = entry->stored;
  if (fresh || !same_bits(stored.latitude, position.latitude) ||
      !same_bits(stored.longitude, position.longitude)) {
    stored.latitude = position.latitude;
    stored.longitude = position.longitude;
    stored.texts_current = false;
  }
  return stored;
}

StoredPosition* find_position(LastPositions& last_positions, std::string_view call_from) {
  auto found = last_positions.entries.find(call_from);
  if (found == last_positions.entries.end()) return nullptr;
  recency_mark_used(last_positions, found->second);
  return &found->second.stored;
}

const PositionTexts& current_texts(StoredPosition& stored) {
  // Assigning into the stored texts reuses their memory: a station heard
  // again costs no allocation.
  if (!stored.texts_current) {
    assign_coordinate(stored.texts.latitude, stored.latitude);
    assign_coordinate(stored.texts.longitude, stored.longitude);
    stored.texts_current = true;
  }
  return stored.texts;
}

PositionTexts position_texts(const LastPositions& last_positions, const std::string& call_from) {
  auto found = last_positions.entries.find(call_from);
  if (found == last_positions.entries.end()) return {};
  const StoredPosition& stored = found->second.stored;
  if (stored.texts_current) return stored.texts;
  return {coordinate_text(stored.latitude), coordinate_text(stored.longitude)};
}
