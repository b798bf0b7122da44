#include "station/heard_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <numbers>

#include "common/json_text.h"
#include "common/recency.h"
#include "frame/positions.h"

namespace {

using nlohmann::json;

constexpr double EARTH_RADIUS_KM = 6371.0;
constexpr std::size_t CHUNK_BYTES = 64 * 1024;
constexpr std::string_view ROUTE_NAMES[] = {"unknown", "direct", "via"};

constexpr std::size_t FIRST_SLOTS = 64;

uint64_t load8(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t load4(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t mix(uint64_t h) {
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

// The key's hash: the call sign read in words (the last word overlapping the
// one before it, so no byte is read twice as a different position), with its
// length and the channel mixed in first.
uint32_t key_hash(HeardKeyView key) {
  const char* p = key.call.data();
  const std::size_t n = key.call.size();
  uint64_t h =
      mix(0x9E3779B97F4A7C15ull ^ (uint64_t{static_cast<uint32_t>(key.channel)} << 16) ^ n);
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) h = mix(h ^ load8(p + at));
    h = mix(h ^ load8(p + n - 8));
  } else if (n >= 4) {
    h = mix(h ^ (load4(p) << 32 | load4(p + n - 4)));
  } else if (n > 0) {
    const auto byte = [p](std::size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
    h = mix(h ^ (byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1)));
  }
  h = mix(h ^ (h >> 32));
  return static_cast<uint32_t>(h);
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
  const uint32_t hash = key_hash(key);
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
    HeardKeyView old{entry->key.call, entry->key.channel};
    free_slot(list, find_slot(list, old, key_hash(old)));
  }
  entry->key.call.assign(key.call);
  entry->key.channel = key.channel;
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

// A station object read from the file, checked key by key.
std::expected<HeardRecord, std::string> station_of(const json& j) {
  if (!j.is_object()) return std::unexpected(std::string("not an object"));
  HeardRecord r;
  for (const auto read : {read_key, read_counts, read_route, read_place}) {
    if (const Fault fault = read(j, r))
      return std::unexpected("bad or missing \"" + std::string(*fault) + "\"");
  }
  return r;
}

}  // namespace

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
  const HeardSlot found = list.slots[find_slot(list, key, key_hash(key))];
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
  std::string error;
  std::string top_key;
  std::size_t count = 0;
  // Each station is converted and dropped as soon as it is parsed, so the
  // tree never holds more than one.
  json::parser_callback_t each = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) top_key = parsed.get<std::string>();
    if (event != json::parse_event_t::object_end || depth != 2 || top_key != "stations")
      return true;
    ++count;
    if (!error.empty()) return false;
    auto record = station_of(parsed);
    if (!record) {
      error = "station " + std::to_string(count) + ": " + record.error();
    } else {
      take(std::move(*record));
    }
    return false;
  };
  json root;
  try {
    root = json::parse(text.begin(), text.end(), each);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!error.empty()) return std::unexpected(error);
  if (!root.is_object()) return std::unexpected(std::string("not a JSON object"));
  auto version = root.find("version");
  if (version == root.end() || !version->is_number_integer() ||
      version->get<int64_t>() != HEARD_JSON_VERSION)
    return std::unexpected("not version " + std::to_string(HEARD_JSON_VERSION));
  auto stations = root.find("stations");
  if (stations == root.end() || !stations->is_array() || !stations->empty())
    return std::unexpected(std::string("no \"stations\" list of objects"));
  return {};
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
