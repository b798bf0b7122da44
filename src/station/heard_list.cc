#include "station/heard_list.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numbers>

#include "common/json_text.h"
#include "common/recency.h"
#include "common/siphash.h"
#include "common/sys_error.h"
#include "frame/positions.h"

namespace {

using nlohmann::json;

constexpr double EARTH_RADIUS_KM = 6371.0;
constexpr std::size_t CHUNK_BYTES = 64 * 1024;
constexpr std::string_view ROUTE_NAMES[] = {"unknown", "direct", "via"};

constexpr std::size_t FIRST_SLOTS = 64;

// The key's hash: SipHash of the call sign under the list's own key, with
// the channel folded into the key.
uint32_t key_hash(const HeardList& list, HeardKeyView key) {
  const SipKey sip{list.hash_key.k0 ^ static_cast<uint32_t>(key.channel), list.hash_key.k1};
  const uint64_t h = siphash13(sip, key.call);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

std::size_t slot_mask(const HeardList& list) {
  return list.slots.size() - 1;
}

// The place of `key` in the index, or the free place where it would go.
std::size_t find_slot(const HeardList& list, HeardKeyView key, uint32_t hash) {
  const std::size_t mask = slot_mask(list);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const HeardSlot slot = list.slots[i];
    if (slot.entry == 0) return i;
    if (slot.hash != hash) continue;
    const HeardKey& k = list.entries[slot.entry - 1]->key;
    if (k.channel == key.channel && k.call.size() == key.call.size() &&
        std::memcmp(k.call.data(), key.call.data(), key.call.size()) == 0)
      return i;
  }
}

// Puts `slot` into the first free place from its hash's own.
void place_slot(HeardList& list, HeardSlot slot) {
  const std::size_t mask = slot_mask(list);
  std::size_t i = slot.hash & mask;
  while (list.slots[i].entry != 0) i = (i + 1) & mask;
  list.slots[i] = slot;
}

// Doubles the index when one more entry would fill more than half of it.
void make_room(HeardList& list) {
  if ((list.entries.size() + 1) * 2 <= list.slots.size()) return;
  std::vector<HeardSlot> old(std::max(FIRST_SLOTS, list.slots.size() * 2));
  old.swap(list.slots);
  for (const HeardSlot& slot : old)
    if (slot.entry != 0) place_slot(list, slot);
}

// Frees place `i`, moving later places of the same run back into it so that
// every key stays reachable from its hash's own place.
void free_slot(HeardList& list, std::size_t i) {
  const std::size_t mask = slot_mask(list);
  for (std::size_t j = (i + 1) & mask; list.slots[j].entry != 0; j = (j + 1) & mask) {
    const std::size_t home = list.slots[j].hash & mask;
    // The key at j may move back to i when i lies on its way from home to j.
    if (((j - home) & mask) >= ((j - i) & mask)) {
      list.slots[i] = list.slots[j];
      i = j;
    }
  }
  list.slots[i] = HeardSlot{};
}

// The entry under `key`, marked as heard now; `fresh` tells a new one, whose
// station holds the values of whatever entry it took the place of. In a full
// list that is the least recently heard entry under its new key, so its
// memory (key, path and via included) is reused rather than freed and
// allocated again.
HeardEntry& touch(HeardList& list, HeardKeyView key, bool& fresh) {
  const uint32_t hash = key_hash(list, key);
  if (!list.slots.empty()) {
    const HeardSlot found = list.slots[find_slot(list, key, hash)];
    fresh = found.entry == 0;
    if (!fresh) {
      HeardEntry& entry = *list.entries[found.entry - 1];
      recency_mark_used(list, entry);
      return entry;
    }
  }
  fresh = true;
  HeardEntry* entry = nullptr;
  if (list.entries.size() < MAX_HEARD_STATIONS || !list.oldest) {
    make_room(list);
    entry = list.entries.emplace_back(std::make_unique<HeardEntry>()).get();
    entry->index = static_cast<uint32_t>(list.entries.size() - 1);
  } else {
    entry = list.oldest;
    recency_detach(list, *entry);
    free_slot(list, find_slot(list, {entry->key.call, entry->key.channel}, entry->hash));
    // Swapped, so that both keep their memory.
    list.forgotten.call.swap(entry->key.call);
    list.forgotten.channel = entry->key.channel;
    list.forgotten_at = list.updates + 1;
  }
  entry->key.call.assign(key.call);
  entry->key.channel = key.channel;
  entry->hash = hash;
  place_slot(list, HeardSlot{hash, entry->index + 1});
  recency_link_newest(list, *entry);
  return *entry;
}

void append_number(std::string& out, uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_fixed(std::string& out, double value, int decimals) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  out.append(buf, static_cast<std::size_t>(n));
}

// Writes the JSON text of stations into `text`, handing it on in chunks.
struct JsonWriter {
  std::string text;

  void string(std::string_view s) { append_json_string(text, s); }
  void time_or_null(const std::optional<int64_t>& t) {
    if (t) {
      text += '"';
      text += utc_text(*t);
      text += '"';
    } else {
      text += "null";
    }
  }
  void key(std::string_view name) {
    text += ",\"";
    text += name;
    text += "\":";
  }
  void fixed_or_null(const std::optional<double>& v, int decimals) {
    if (v) {
      append_fixed(text, *v, decimals);
    } else {
      text += "null";
    }
  }

  void station(const HeardKey& k, const HeardStation& s, const std::optional<double>& km,
               const std::optional<double>& degrees, bool first) {
    text += first ? "\n{\"call\":" : ",\n{\"call\":";
    string(k.call);
    key("channel");
    append_number(text, static_cast<uint64_t>(k.channel));
    key("first_heard");
    time_or_null(s.first_heard);
    key("last_heard");
    time_or_null(s.last_heard);
    key("frames");
    for (std::size_t i = 0; i < std::size(FRAME_KINDS); ++i) {
      text += i == 0 ? "{\"" : ",\"";
      text += FRAME_KINDS[i];
      text += "\":";
      append_number(text, s.frames[i]);
    }
    text += '}';
    key("path");
    string(s.path);
    key("heard");
    text += '"';
    text += ROUTE_NAMES[static_cast<std::size_t>(s.route)];
    text += '"';
    key("via");
    if (s.route == HeardRoute::via) {
      string(s.via);
    } else {
      text += "null";
    }
    key("last_direct");
    time_or_null(s.last_direct);
    key("latitude");
    text += s.position ? coordinate_text(s.position->latitude) : "null";
    key("longitude");
    text += s.position ? coordinate_text(s.position->longitude) : "null";
    key("distance_km");
    fixed_or_null(km, 2);
    key("bearing_degrees");
    fixed_or_null(degrees, 1);
    text += '}';
  }
};

const std::string* text_at(const json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<int64_t> time_at(const json& j, const char* name) {
  const std::string* t = text_at(j, name);
  return t ? parse_utc_text(*t) : std::nullopt;
}

bool is_null_at(const json& j, const char* name) {
  auto it = j.find(name);
  return it == j.end() || it->is_null();
}

std::optional<double> number_at(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Each part of a station object is read into `r` by one reader, which gives
// the name of the key at fault, or nothing when the part is good.
using Fault = std::optional<std::string_view>;

Fault read_key(const json& j, HeardRecord& r) {
  const std::string* call = text_at(j, "call");
  if (!call) return "call";
  r.key.call = *call;
  auto channel = j.find("channel");
  if (channel == j.end() || !channel->is_number_unsigned() || channel->get<uint64_t>() > 255)
    return "channel";
  r.key.channel = static_cast<int32_t>(channel->get<uint64_t>());
  return std::nullopt;
}

Fault read_counts(const json& j, HeardRecord& r) {
  auto first = time_at(j, "first_heard");
  auto last = time_at(j, "last_heard");
  if (!first) return "first_heard";
  if (!last) return "last_heard";
  r.station.first_heard = *first;
  r.station.last_heard = *last;
  auto frames = j.find("frames");
  if (frames == j.end() || !frames->is_object()) return "frames";
  for (std::size_t i = 0; i < std::size(FRAME_KINDS); ++i) {
    auto count = frames->find(std::string(FRAME_KINDS[i]));
    if (count == frames->end() || !count->is_number_unsigned()) return "frames";
    r.station.frames[i] = count->get<uint64_t>();
  }
  return std::nullopt;
}

Fault read_route(const json& j, HeardRecord& r) {
  const std::string* path = text_at(j, "path");
  if (!path) return "path";
  r.station.path = *path;
  const std::string* heard = text_at(j, "heard");
  if (!heard) return "heard";
  if (*heard == "direct") {
    r.station.route = HeardRoute::direct;
  } else if (*heard == "via") {
    r.station.route = HeardRoute::via;
    const std::string* via = text_at(j, "via");
    if (!via) return "via";
    r.station.via = *via;
  } else if (*heard != "unknown") {
    return "heard";
  }
  if (!is_null_at(j, "last_direct")) {
    r.station.last_direct = time_at(j, "last_direct");
    if (!r.station.last_direct) return "last_direct";
  }
  return std::nullopt;
}

Fault read_place(const json& j, HeardRecord& r) {
  if (!is_null_at(j, "latitude") || !is_null_at(j, "longitude")) {
    auto lat = number_at(j, "latitude");
    auto lon = number_at(j, "longitude");
    if (!lat || std::fabs(*lat) > 90) return "latitude";
    if (!lon || std::fabs(*lon) > 180) return "longitude";
    r.station.position = Position{*lat, *lon};
  }
  for (auto [name, value] : {std::pair{"distance_km", &r.distance_km},
                             std::pair{"bearing_degrees", &r.bearing_degrees}}) {
    if (is_null_at(j, name)) continue;
    *value = number_at(j, name);
    if (!*value) return name;
  }
  return std::nullopt;
}

// The first part of a station object at fault, by the name of its key.
Fault station_fault(const json& j, HeardRecord& r) {
  for (const auto read : {read_key, read_counts, read_route, read_place}) {
    if (const Fault fault = read(j, r)) return fault;
  }
  return std::nullopt;
}

// Heard-list text read byte by byte for the JSON parser, from `chunk` and
// then, when `fd` is open, from the descriptor, a buffer at a time; it keeps
// the line and column of the last byte read and ends the text early at
// `max_bytes` or at a read error.
struct HeardTextReader {
  std::string_view chunk;
  int fd = -1;
  std::size_t max_bytes = SIZE_MAX;
  std::size_t at = 0;
  std::size_t total = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  bool too_large = false;
  int error = 0;
  std::unique_ptr<char[]> buffer;

  bool at_end() {
    if (at < chunk.size()) return false;
    if (fd < 0 || too_large || error != 0) return true;
    if (!buffer) buffer = std::make_unique<char[]>(CHUNK_BYTES);
    ssize_t n = 0;
    do n = ::read(fd, buffer.get(), CHUNK_BYTES);
    while (n < 0 && errno == EINTR);
    if (n < 0) error = errno;
    chunk = {buffer.get(), n > 0 ? static_cast<std::size_t>(n) : 0};
    at = 0;
    return chunk.empty();
  }
  void take() {
    const char c = chunk[at++];
    if (++total > max_bytes) too_large = true;
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
};

// The parser's view of a HeardTextReader: an input iterator that reads the
// reader's next byte and whose end is the reader's end.
struct HeardTextIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  HeardTextReader* reader = nullptr;

  char operator*() const { return reader->chunk[reader->at]; }
  HeardTextIterator& operator++() {
    reader->take();
    return *this;
  }
  bool operator==(const HeardTextIterator& other) const {
    HeardTextReader* r = reader ? reader : other.reader;
    return !r || r->at_end();
  }
};

constexpr std::string_view STATION_KEYS[] = {
    "call",
    "channel",
    "first_heard",
    "last_heard",
    "frames",
    "path",
    "heard",
    "via",
    "last_direct",
    "latitude",
    "longitude",
    "distance_km",
    "bearing_degrees",
};

// What a station's key must hold, for the warning.
std::string_view expected_for(std::string_view key) {
  if (key == "call" || key == "path" || key == "via") return "a string";
  if (key == "channel") return "a whole number 0 to 255";
  if (key == "frames") return "an object of whole numbers \"UI\", \"I\", \"S\" and \"U\"";
  if (key == "heard") return "\"direct\", \"via\" or \"unknown\"";
  if (key == "latitude") return "a number -90 to 90 (null only with a null longitude)";
  if (key == "longitude") return "a number -180 to 180 (null only with a null latitude)";
  if (key == "distance_km" || key == "bearing_degrees") return "a number or null";
  return "a time \"YYYY-MM-DDTHH:MM:SSZ\"";
}

// Where the text is: the top object, the stations list, a station, or its
// frame counts; `done` after the top object.
enum class HeardPlace : uint8_t { start, top, stations, station, frames, done };

// A SAX handler for nlohmann::json that builds one station at a time from
// its documented keys only: the values of any other key, at any level, are
// passed over without being kept. Nesting is bounded by
// MAX_HEARD_JSON_DEPTH. The first fault ends the parse.
struct HeardSax {
  HeardTextReader& reader;
  const std::function<void(HeardRecord&&)>& take;
  HeardPlace place = HeardPlace::start;
  std::size_t depth = 0;
  std::size_t skip = 0;  ///< levels of a passed-over value still open
  std::string at_key;    ///< the last key, when it is one we read, else empty
  bool seen_version = false;
  bool seen_stations = false;
  json station;
  std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> key_places;
  std::string error;

  bool fail(std::string_view what) {
    if (error.empty())
      error = "line " + std::to_string(reader.line) + ", column " + std::to_string(reader.column) +
              ": " + std::string(what);
    return false;
  }
  bool fail_at(std::pair<std::size_t, std::size_t> at, std::string_view what) {
    reader.line = at.first;
    reader.column = at.second;
    return fail(what);
  }
  bool known_station_key() const {
    return std::ranges::find(STATION_KEYS, at_key) != std::end(STATION_KEYS);
  }
  bool known_frames_key() const {
    return std::ranges::find(FRAME_KINDS, at_key) != std::end(FRAME_KINDS);
  }
  // Keeps `value` under the current key of a station or its frames.
  void keep(json&& value) {
    json& into = place == HeardPlace::frames ? station["frames"] : station;
    into[at_key] = std::move(value);
    if (place == HeardPlace::station)
      key_places.emplace_back(at_key, std::pair{reader.line, reader.column});
  }

  bool value(json&& v) {
    if (skip > 0) return true;
    switch (place) {
      case HeardPlace::start:
      case HeardPlace::done:
        return fail("expected one JSON object");
      case HeardPlace::top:
        if (at_key == "version") {
          seen_version = true;
          if (!v.is_number_integer() || v.get<int64_t>() != HEARD_JSON_VERSION)
            return fail("expected the number " + std::to_string(HEARD_JSON_VERSION) +
                        " for \"version\"");
        }
        if (at_key == "stations") return fail("expected a list of stations for \"stations\"");
        return true;
      case HeardPlace::stations:
        return fail("expected a station object");
      case HeardPlace::station:
        if (known_station_key()) keep(std::move(v));
        return true;
      case HeardPlace::frames:
        if (known_frames_key()) keep(std::move(v));
        return true;
    }
    return true;
  }

  // A container opens: `object` tells which kind.
  bool open(bool object) {
    if (++depth > MAX_HEARD_JSON_DEPTH)
      return fail("expected at most " + std::to_string(MAX_HEARD_JSON_DEPTH) +
                  " levels of nesting");
    if (skip > 0) return ++skip, true;
    if (place == HeardPlace::start && object) return place = HeardPlace::top, true;
    if (place == HeardPlace::top && at_key == "stations") {
      if (object) return fail("expected a list of stations for \"stations\"");
      seen_stations = true;
      return place = HeardPlace::stations, true;
    }
    if (place == HeardPlace::top && at_key == "version")
      return fail("expected the number " + std::to_string(HEARD_JSON_VERSION) + " for \"version\"");
    if (place == HeardPlace::stations) {
      if (!object) return fail("expected a station object");
      station = json::object();
      key_places.clear();
      return place = HeardPlace::station, true;
    }
    if (place == HeardPlace::station && object && at_key == "frames") {
      station["frames"] = json::object();
      key_places.emplace_back(at_key, std::pair{reader.line, reader.column});
      return place = HeardPlace::frames, true;
    }
    if (place == HeardPlace::start || place == HeardPlace::done)
      return fail("expected one JSON object");
    // Any other value in a container is passed over; one under a station's
    // own key is kept as a mark that fails that key's check.
    if ((place == HeardPlace::station && known_station_key()) ||
        (place == HeardPlace::frames && known_frames_key()))
      keep(json::array());
    skip = 1;
    return true;
  }

  bool close() {
    --depth;
    if (skip > 0) return --skip, true;
    switch (place) {
      case HeardPlace::frames:
        place = HeardPlace::station;
        return true;
      case HeardPlace::station:
        place = HeardPlace::stations;
        return finish_station();
      case HeardPlace::stations:
        place = HeardPlace::top;
        return true;
      case HeardPlace::top:
        place = HeardPlace::done;
        if (!seen_version) return fail("expected a key \"version\"");
        if (!seen_stations) return fail("expected a key \"stations\"");
        return true;
      default:
        return true;
    }
  }

  bool finish_station() {
    HeardRecord r;
    if (const Fault fault = station_fault(station, r)) {
      const auto it = std::ranges::find(key_places, *fault, [](const auto& p) { return p.first; });
      if (it == key_places.end())
        return fail("expected a key \"" + std::string(*fault) + "\" in the station");
      return fail_at(it->second, "expected " + std::string(expected_for(*fault)) + " for \"" +
                                     std::string(*fault) + "\"");
    }
    take(std::move(r));
    return true;
  }

  // The nlohmann::json SAX interface.
  bool null() { return value(json(nullptr)); }
  bool boolean(bool b) { return value(json(b)); }
  bool number_integer(json::number_integer_t n) { return value(json(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return value(json(n)); }
  bool number_float(json::number_float_t n, const std::string&) { return value(json(n)); }
  bool string(std::string& s) { return value(skip > 0 ? json() : json(std::move(s))); }
  bool binary(json::binary_t&) { return fail("expected JSON text"); }
  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (skip > 0) return true;
    // Only keys we read are kept; any other is dropped at once.
    const bool ours = k.size() <= 16;
    at_key.assign(ours ? std::string_view(k) : std::string_view());
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail("expected valid JSON");
  }
};

// Reads the text of `reader` as heard-list JSON (see read_heard_json).
std::expected<void, std::string> read_heard_text(HeardTextReader& reader,
                                                 const std::function<void(HeardRecord&&)>& take) {
  HeardSax sax{.reader = reader, .take = take};
  const bool empty = reader.at_end();
  if (!empty) json::sax_parse(HeardTextIterator{&reader}, HeardTextIterator{}, &sax);
  if (reader.error != 0) return std::unexpected(sys_error_text(reader.error));
  if (reader.too_large)
    return std::unexpected("larger than " + std::to_string(reader.max_bytes >> 20) + " MiB");
  if (empty) return std::unexpected(std::string("line 1, column 0: expected one JSON object"));
  if (!sax.error.empty()) return std::unexpected(std::move(sax.error));
  if (sax.place != HeardPlace::done) return std::unexpected(std::string("expected valid JSON"));
  return {};
}

}  // namespace

SipKey seeded_heard_hash_key() {
  return {seeded_random_source().state, seeded_random_source().state};
}

const HeardStation& update_heard(HeardList& list, const HeardFrame& frame) {
  bool fresh = false;
  HeardStation& s = touch(list, {frame.call, frame.channel}, fresh).station;
  if (fresh) {
    s.first_heard = frame.time;
    s.frames = {};
    s.last_direct.reset();
    s.position.reset();
  }
  s.last_heard = frame.time;
  ++s.frames[static_cast<std::size_t>(frame.kind)];
  s.path.assign(frame.path);
  s.route = frame.route;
  if (frame.route == HeardRoute::via) {
    s.via.assign(frame.via);
  } else {
    s.via.clear();
  }
  if (frame.route == HeardRoute::direct) s.last_direct = frame.time;
  if (frame.position) s.position = *frame.position;
  ++list.updates;
  return s;
}

void restore_heard(HeardList& list, HeardKeyView key, const HeardStation& station) {
  bool fresh = false;
  touch(list, key, fresh).station = station;
  ++list.updates;
}

void clear_heard(HeardList& list) {
  list.entries.clear();
  list.slots.clear();
  list.newest = list.oldest = nullptr;
}

const HeardStation* find_heard(const HeardList& list, HeardKeyView key) {
  if (list.slots.empty()) return nullptr;
  const HeardSlot found = list.slots[find_slot(list, key, key_hash(list, key))];
  return found.entry == 0 ? nullptr : &list.entries[found.entry - 1]->station;
}

DistanceBearing distance_bearing(const Position& home, const Position& to) {
  constexpr double RAD = std::numbers::pi / 180;
  const double p1 = home.latitude * RAD;
  const double p2 = to.latitude * RAD;
  const double dp = p2 - p1;
  const double dl = (to.longitude - home.longitude) * RAD;
  const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  const double km = 2 * EARTH_RADIUS_KM * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  const double theta =
      std::atan2(std::sin(dl) * std::cos(p2),
                 std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  double degrees = std::fmod(theta / RAD + 360, 360);
  if (degrees >= 360) degrees = 0;
  return {km, degrees};
}

std::string utc_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char buf[64];
  if (!::gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
    return "1970-01-01T00:00:00Z";
  return buf;
}

std::optional<int64_t> parse_utc_text(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ, with the date and time in range: reading it back
  // must give the same text.
  constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != SHAPE.size()) return std::nullopt;
  for (std::size_t i = 0; i < SHAPE.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (SHAPE[i] == 'd' ? !digit : text[i] != SHAPE[i]) return std::nullopt;
  }
  auto field = [&](std::size_t at, std::size_t len) {
    int v = 0;
    std::from_chars(text.data() + at, text.data() + at + len, v);
    return v;
  };
  std::tm tm{};
  tm.tm_year = field(0, 4) - 1900;
  tm.tm_mon = field(5, 2) - 1;
  tm.tm_mday = field(8, 2);
  tm.tm_hour = field(11, 2);
  tm.tm_min = field(14, 2);
  tm.tm_sec = field(17, 2);
  const int64_t seconds = ::timegm(&tm);
  if (utc_text(seconds) != text) return std::nullopt;
  return seconds;
}

void append_heard_station_json(std::string& out, const HeardKey& key, const HeardStation& station,
                               const std::optional<Position>& home, bool first) {
  std::optional<double> km;
  std::optional<double> degrees;
  if (home && std::isfinite(home->latitude) && std::isfinite(home->longitude) && station.position) {
    const DistanceBearing db = distance_bearing(*home, *station.position);
    km = db.km;
    degrees = db.degrees;
  }
  JsonWriter w;
  w.text.swap(out);
  w.station(key, station, km, degrees, first);
  out.swap(w.text);
}

void write_heard_json(const HeardList& list, const std::optional<Position>& home,
                      const std::function<void(std::string_view)>& chunks) {
  std::string text;
  text.reserve(CHUNK_BYTES + 1024);
  text += HEARD_JSON_HEAD;
  bool first = true;
  for (const HeardEntry* e = list.oldest; e; e = e->newer) {
    append_heard_station_json(text, e->key, e->station, home, first);
    first = false;
    if (text.size() >= CHUNK_BYTES) {
      chunks(text);
      text.clear();
    }
  }
  text += HEARD_JSON_TAIL;
  chunks(text);
}

std::string heard_json(const HeardList& list, const std::optional<Position>& home) {
  std::string out;
  write_heard_json(list, home, [&out](std::string_view chunk) { out += chunk; });
  return out;
}

std::string heard_records_json(const std::vector<HeardRecord>& records) {
  JsonWriter w;
  w.text += HEARD_JSON_HEAD;
  bool first = true;
  for (const HeardRecord& r : records) {
    w.station(r.key, r.station, r.distance_km, r.bearing_degrees, first);
    first = false;
  }
  w.text += HEARD_JSON_TAIL;
  return std::move(w.text);
}

std::expected<void, std::string> read_heard_json(std::string_view text,
                                                 const std::function<void(HeardRecord&&)>& take) {
  HeardTextReader reader{.chunk = text};
  return read_heard_text(reader, take);
}

std::expected<void, std::string> read_heard_json_fd(
    int fd, std::size_t max_bytes, const std::function<void(HeardRecord&&)>& take) {
  HeardTextReader reader{.fd = fd, .max_bytes = max_bytes};
  return read_heard_text(reader, take);
}

HeardCounts heard_since(const HeardList& list, int64_t since) {
  HeardCounts counts;
  // Newest first: the first station heard before `since` ends the count.
  for (const HeardEntry* e = list.newest; e && e->station.last_heard >= since; e = e->older) {
    if (e->station.route == HeardRoute::direct) ++counts.direct;
    if (e->station.route == HeardRoute::via) ++counts.via;
  }
  return counts;
}
