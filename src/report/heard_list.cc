/*
 * Tracks stations by call and channel in a map whose entries are also linked from least to most
 * recently heard. Each update or restore goes through one lookup that moves the entry to the
 * newest end and, once the list is full, recycles the oldest. The JSON writer walks from oldest to
 * newest, so restoring records in file order rebuilds the same recency order. Reading checks each
 * station while parsing and hands it over at once. The count of recent stations depends on that
 * order too, since it stops at the first entry that is too old.
 */
#include "report/heard_list.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <numbers>

#include "common/recency.h"
#include "report/positions.h"

namespace {

using nlohmann::json;

constexpr double EARTH_RADIUS_KM = 6371.0;
constexpr std::size_t CHUNK_BYTES = 64 * 1024;
// Indexed by the numeric value of HeardRoute, so the order must follow the enum; station_of
// accepts the same three words.
constexpr std::string_view ROUTE_NAMES[] = {"unknown", "direct", "via"};

// The entry under `key`, marked as heard now; `fresh` tells a new one, whose
// station holds the values of whatever entry it took the place of. In a full
// list that is the least recently heard entry under its new key, so its
// memory (key, path and via included) is reused rather than freed and
// allocated again.
HeardEntry& touch(HeardList& list, HeardKeyView key, bool& fresh) {
  // The lookup takes the view itself, so a station already listed costs no string allocation.
  auto found = list.entries.find(key);
  fresh = found == list.entries.end();
  if (!fresh) {
    HeardEntry& entry = found->second;
    recency_mark_used(list, entry);
    return entry;
  }
  HeardEntry* entry = nullptr;
  // Without an oldest entry there is nothing to recycle, so the list grows even if the size test
  // fails.
  if (list.entries.size() < MAX_HEARD_STATIONS || !list.oldest) {
    auto [it, inserted] = list.entries.try_emplace(HeardKey{std::string(key.call), key.channel});
    // The entry points at its own key inside the map node; recycling needs it to find the node,
    // and the writer to print the call.
    it->second.key = &it->first;
    entry = &it->second;
  } else {
    HeardEntry& oldest = *list.oldest;
    // Unlink before the key changes, while the neighbours still refer to a valid entry.
    recency_detach(list, oldest);
    // A map key can't be edited in place, because its hash decides where it is stored. Extracting
    // the node allows the change, and inserting it again files it under the new hash.
    auto node = list.entries.extract(*oldest.key);
    node.key().call.assign(key.call);
    node.key().channel = key.channel;
    // This can't collide: the lookup above has just missed this key.
    auto inserted = list.entries.insert(std::move(node));
    entry = &inserted.position->second;
    entry->key = &inserted.position->first;
  }
  recency_link_newest(list, *entry);
  return *entry;
}

void append_number(std::string& out, uint64_t value) {
  // The largest uint64_t has 20 digits, so the conversion fits.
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
  // Stays a JSON string for the writer's whole life, so string() can assign into it and reuse its
  // memory.
  json value = std::string();
  // The adapter keeps a reference to text, so text must be declared first and a writer must not be
  // copied or moved. Invalid UTF-8 is replaced, where the default handler would throw.
  nlohmann::detail::serializer<json> serializer{
      nlohmann::detail::output_adapter<char, std::string>(text), ' ',
      json::error_handler_t::replace};

  void string(std::string_view s) {
    // Going through the serializer adds the quotes and escapes; the other helpers append raw text
    // and suit only content that needs no escaping.
    value.get_ref<std::string&>().assign(s);
    serializer.dump(value, false, false, 0);
  }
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
    // The comma comes first, so this fits every member except the opening one, which station()
    // writes itself.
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
    // Only the first station goes without a comma, which keeps the array valid without knowing
    // which station is last.
    text += first ? "\n{\"call\":" : ",\n{\"call\":";
    string(k.call);
    key("channel");
    append_number(text, static_cast<uint64_t>(k.channel));
    key("first_heard");
    time_or_null(s.first_heard);
    key("last_heard");
    time_or_null(s.last_heard);
    key("frames");
    // The position in FRAME_KINDS is also the index into frames, here and in station_of, so both
    // must keep the same order.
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

// The version written here must equal HEARD_JSON_VERSION, or read_heard_json rejects the output.
constexpr std::string_view JSON_HEAD = "{\"version\":1,\"stations\":[";
constexpr std::string_view JSON_TAIL = "\n]}\n";

// A station object read from the file, checked key by key.
std::expected<HeardRecord, std::string> station_of(const json& j) {
  if (!j.is_object()) return std::unexpected(std::string("not an object"));
  HeardRecord r;
  // Points into j instead of copying; a missing key and a value of another type both give null.
  auto text_at = [&](const char* name) -> const std::string* {
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto time_at = [&](const char* name) -> std::optional<int64_t> {
    const std::string* t = text_at(name);
    return t ? parse_utc_text(*t) : std::nullopt;
  };
  // A missing key counts as null, so optional members may be left out of the file.
  auto is_null_at = [&](const char* name) {
    auto it = j.find(name);
    return it == j.end() || it->is_null();
  };
  auto number_at = [&](const char* name) -> std::optional<double> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  auto bad = [](std::string_view name) {
    return std::unexpected("bad or missing \"" + std::string(name) + "\"");
  };

  const std::string* call = text_at("call");
  if (!call) return bad("call");
  r.key.call = *call;
  auto channel = j.find("channel");
  // Only a non-negative whole number passes: 255 is accepted, while 256, -1 and 3.0 are refused.
  if (channel == j.end() || !channel->is_number_unsigned() || channel->get<uint64_t>() > 255)
    return bad("channel");
  r.key.channel = static_cast<int32_t>(channel->get<uint64_t>());
  auto first = time_at("first_heard");
  auto last = time_at("last_heard");
  if (!first) return bad("first_heard");
  if (!last) return bad("last_heard");
  r.station.first_heard = *first;
  r.station.last_heard = *last;
  auto frames = j.find("frames");
  if (frames == j.end() || !frames->is_object()) return bad("frames");
  // Each known kind needs a count, even a zero; unknown kinds in the object are ignored.
  for (std::size_t i = 0; i < std::size(FRAME_KINDS); ++i) {
    auto count = frames->find(std::string(FRAME_KINDS[i]));
    if (count == frames->end() || !count->is_number_unsigned()) return bad("frames");
    r.station.frames[i] = count->get<uint64_t>();
  }
  const std::string* path = text_at("path");
  if (!path) return bad("path");
  r.station.path = *path;
  const std::string* heard = text_at("heard");
  if (!heard) return bad("heard");
  if (*heard == "direct") {
    r.station.route = HeardRoute::direct;
  } else if (*heard == "via") {
    r.station.route = HeardRoute::via;
    // via is required only for this route; with the other two, whatever the file holds there is
    // ignored.
    const std::string* via = text_at("via");
    if (!via) return bad("via");
    r.station.via = *via;
  } else if (*heard != "unknown") {
    return bad("heard");
  }
  if (!is_null_at("last_direct")) {
    r.station.last_direct = time_at("last_direct");
    if (!r.station.last_direct) return bad("last_direct");
  }
  // One coordinate alone is an error: a latitude of 48 with a null longitude fails as a bad
  // longitude.
  if (!is_null_at("latitude") || !is_null_at("longitude")) {
    auto lat = number_at("latitude");
    auto lon = number_at("longitude");
    if (!lat || std::fabs(*lat) > 90) return bad("latitude");
    if (!lon || std::fabs(*lon) > 180) return bad("longitude");
    r.station.position = Position{*lat, *lon};
  }
  // Distance and bearing are kept as stored, not recomputed, since the home position isn't known
  // here.
  if (!is_null_at("distance_km")) {
    r.distance_km = number_at("distance_km");
    if (!r.distance_km) return bad("distance_km");
  }
  if (!is_null_at("bearing_degrees")) {
    r.bearing_degrees = number_at("bearing_degrees");
    if (!r.bearing_degrees) return bad("bearing_degrees");
  }
  return r;
}

}  // namespace

std::size_t HeardKeyHash::operator()(HeardKeyView key) const {
  // Mixing in the channel gives the same call on channels 0 and 1 different hashes; channel 0
  // leaves the call's hash unchanged.
  return std::hash<std::string_view>{}(key.call) ^
         (static_cast<std::size_t>(key.channel) * 0x9E3779B97F4A7C15ull);
}

const HeardStation& update_heard(HeardList& list, const HeardFrame& frame) {
  bool fresh = false;
  HeardStation& s = touch(list, {frame.call, frame.channel}, fresh).station;
  // Clears what the code below sets only sometimes or adds to. Without it, a recycled entry would
  // pass on the displaced station's counts, position and last direct time.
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
  // A later relayed frame leaves this time standing, and a frame without a position likewise keeps
  // the last known one.
  if (frame.route == HeardRoute::direct) s.last_direct = frame.time;
  if (frame.position) s.position = *frame.position;
  ++list.updates;
  return s;
}

void restore_heard(HeardList& list, HeardKeyView key, const HeardStation& station) {
  bool fresh = false;
  // The whole station is replaced, so a recycled entry needs no clearing. It also becomes the
  // newest, which makes the order of restore calls matter.
  touch(list, key, fresh).station = station;
  ++list.updates;
}

const HeardStation* find_heard(const HeardList& list, HeardKeyView key) {
  // Looking up does not change the recency order. The result points into the list, where a later
  // update may reuse the entry for another station.
  auto found = list.entries.find(key);
  return found == list.entries.end() ? nullptr : &found->second.station;
}

DistanceBearing distance_bearing(const Position& home, const Position& to) {
  constexpr double RAD = std::numbers::pi / 180;
  const double p1 = home.latitude * RAD;
  const double p2 = to.latitude * RAD;
  const double dp = p2 - p1;
  // Needs no wrapping at the date line: from -179 to 179 the difference is 358 degrees, whose
  // sines and cosine give the same result as 2 degrees west.
  const double dl = (to.longitude - home.longitude) * RAD;
  const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // Great-circle distance by the haversine formula: from 0,0 to latitude 0, longitude 1 it gives
  // about 111.19 km, with a bearing of 90 degrees.
  const double km = 2 * EARTH_RADIUS_KM * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  const double theta =
      std::atan2(std::sin(dl) * std::cos(p2),
                 std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  // atan2 gives -180 to 180 degrees; the shift turns due west from -90 into 270.
  double degrees = std::fmod(theta / RAD + 360, 360);
  if (degrees >= 360) degrees = 0;
  return {km, degrees};
}

std::string utc_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char buf[64];
  // A time whose year can't be represented yields the epoch text, so the result still has the
  // expected shape.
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
    // The shape check has already ensured digits here, so the conversion can't fail.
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
  // timegm normalises impossible dates instead of refusing them: 2023-02-30 becomes 2023-03-02,
  // which the comparison below then catches. A seconds value of 60 is rejected the same way.
  const int64_t seconds = ::timegm(&tm);
  if (utc_text(seconds) != text) return std::nullopt;
  return seconds;
}

void write_heard_json(const HeardList& list, const std::optional<Position>& home,
                      const std::function<void(std::string_view)>& chunks) {
  JsonWriter w;
  w.text.reserve(CHUNK_BYTES + 1024);
  w.text += JSON_HEAD;
  // A home that isn't finite counts as none, since NaN and infinity have no JSON form.
  const bool placed = home && std::isfinite(home->latitude) && std::isfinite(home->longitude);
  bool first = true;
  for (const HeardEntry* e = list.oldest; e; e = e->newer) {
    std::optional<double> km;
    std::optional<double> degrees;
    if (placed && e->station.position) {
      const DistanceBearing db = distance_bearing(*home, *e->station.position);
      km = db.km;
      degrees = db.degrees;
    }
    w.station(*e->key, e->station, km, degrees, first);
    first = false;
    // Tested after a whole station, so a chunk may run past the limit but never splits a station.
    // The view passed on is good only during the call, as the text is cleared next.
    if (w.text.size() >= CHUNK_BYTES) {
      chunks(w.text);
      w.text.clear();
    }
  }
  // The tail goes out even for an empty list, so chunks is called at least once.
  w.text += JSON_TAIL;
  chunks(w.text);
}

std::string heard_json(const HeardList& list, const std::optional<Position>& home) {
  std::string out;
  write_heard_json(list, home, [&out](std::string_view chunk) { out += chunk; });
  return out;
}

std::string heard_records_json(const std::vector<HeardRecord>& records) {
  JsonWriter w;
  w.text += JSON_HEAD;
  bool first = true;
  for (const HeardRecord& r : records) {
    w.station(r.key, r.station, r.distance_km, r.bearing_degrees, first);
    first = false;
  }
  w.text += JSON_TAIL;
  // A member isn't moved implicitly on return, so without std::move the text would be copied.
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
    // Keys inside a station sit deeper, so top_key keeps naming the root member being read.
    if (event == json::parse_event_t::key && depth == 1) top_key = parsed.get<std::string>();
    // Depth 2 is an object directly inside a root member; a station's own frames object ends at
    // depth 3 and stays part of it.
    if (event != json::parse_event_t::object_end || depth != 2 || top_key != "stations")
      return true;
    ++count;
    // After the first bad station the rest are dropped unread, so the message names the earliest
    // one, counted from 1.
    if (!error.empty()) return false;
    auto record = station_of(parsed);
    if (!record) {
      error = "station " + std::to_string(count) + ": " + record.error();
    } else {
      take(std::move(*record));
    }
    // Returning false discards the parsed object, which leaves the stations array empty.
    return false;
  };
  json root;
  try {
    root = json::parse(text.begin(), text.end(), each);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // take has already received the stations before the bad one, and even the version is checked
  // only after parsing. A caller must therefore wait for success before relying on the records.
  if (!error.empty()) return std::unexpected(error);
  if (!root.is_object()) return std::unexpected(std::string("not a JSON object"));
  auto version = root.find("version");
  if (version == root.end() || !version->is_number_integer() ||
      version->get<int64_t>() != HEARD_JSON_VERSION)
    return std::unexpected("not version " + std::to_string(HEARD_JSON_VERSION));
  auto stations = root.find("stations");
  // Station objects were discarded while parsing, so anything left is an element of another type:
  // [1] fails here.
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
