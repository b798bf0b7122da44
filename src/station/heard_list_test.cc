#include "station/heard_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/bounded.h"
#include "fixtures/colliding_calls.h"

namespace {

HeardFrame frame_of(std::string_view call, int32_t channel, int64_t time) {
  return HeardFrame{.call = call, .channel = channel, .time = time, .path = "APRS"};
}

std::vector<HeardRecord> read_all(const std::string& text) {
  std::vector<HeardRecord> records;
  auto read = read_heard_json(text, [&](HeardRecord&& r) { records.push_back(std::move(r)); });
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return records;
}

TEST(HeardList, CountsKindsKeepsFirstAndLastAndLastDirect) {
  HeardList list;
  const Position home_spot{49.0, -72.0};
  HeardFrame f = frame_of("N0CALL-9", 0, 1000);
  f.route = HeardRoute::direct;
  update_heard(list, f);
  f.time = 1060;
  f.kind = FRAME_KIND_I;
  f.path = "APRS,DIGI*,WIDE2-1";
  f.route = HeardRoute::via;
  f.via = "DIGI";
  f.position = &home_spot;
  update_heard(list, f);
  f.time = 1120;
  f.position = nullptr;  // a frame without a position keeps the last one
  const HeardStation& s = update_heard(list, f);

  EXPECT_EQ(s.first_heard, 1000);
  EXPECT_EQ(s.last_heard, 1120);
  EXPECT_EQ(s.frames, (std::array<uint64_t, std::size(FRAME_KINDS)>{1, 2, 0, 0}));
  EXPECT_EQ(s.path, "APRS,DIGI*,WIDE2-1");
  EXPECT_EQ(s.route, HeardRoute::via);
  EXPECT_EQ(s.via, "DIGI");
  EXPECT_EQ(s.last_direct, 1000);
  ASSERT_TRUE(s.position);
  EXPECT_EQ(s.position->latitude, 49.0);

  // The same call on another channel, or another SSID, is another station.
  update_heard(list, frame_of("N0CALL-9", 1, 2000));
  update_heard(list, frame_of("N0CALL", 0, 2000));
  EXPECT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(find_heard(list, {"N0CALL-9", 1})->first_heard, 2000);
  EXPECT_EQ(find_heard(list, {"N0CALL-9", 1})->route, HeardRoute::unknown);
  EXPECT_EQ(find_heard(list, {"N0CALL-9", 0})->first_heard, 1000);
  EXPECT_EQ(find_heard(list, {"N0CALL-8", 0}), nullptr);
}

TEST(HeardList, ForgetsTheLeastRecentlyHeardWhenFull) {
  HeardList list;
  for (std::size_t i = 0; i < MAX_HEARD_STATIONS; ++i)
    update_heard(list, frame_of("S" + std::to_string(i), 0, static_cast<int64_t>(i)));
  EXPECT_EQ(list.forgotten_at, 0u);
  // Hearing S0 again makes S1 the oldest, which the next new station evicts.
  update_heard(list, frame_of("S0", 0, 100000));
  EXPECT_EQ(list.forgotten_at, 0u);
  update_heard(list, frame_of("NEW1", 0, 100001));
  EXPECT_EQ(list.forgotten.call, "S1");
  EXPECT_EQ(list.forgotten_at, list.updates);
  EXPECT_EQ(list.entries.size(), MAX_HEARD_STATIONS);
  EXPECT_NE(find_heard(list, {"S0", 0}), nullptr);
  EXPECT_EQ(find_heard(list, {"S1", 0}), nullptr);
  EXPECT_NE(find_heard(list, {"S2", 0}), nullptr);
  // The new station starts afresh in the evicted entry's memory.
  const HeardStation* fresh = find_heard(list, {"NEW1", 0});
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->first_heard, 100001);
  EXPECT_EQ(fresh->frames[0], 1u);
  update_heard(list, frame_of("NEW2", 0, 100002));
  EXPECT_EQ(find_heard(list, {"S2", 0}), nullptr);
  EXPECT_EQ(list.forgotten.call, "S2");
  // A station heard again forgets none.
  update_heard(list, frame_of("NEW1", 0, 100003));
  EXPECT_LT(list.forgotten_at, list.updates);

  // A million invented call signs later the list still holds the bound, the
  // newest of them, linked in order.
  for (int i = 0; i < 1000000; ++i)
    update_heard(list, frame_of("X" + std::to_string(i), 0, 200000 + i));
  EXPECT_EQ(list.entries.size(), MAX_HEARD_STATIONS);
  EXPECT_NE(find_heard(list, {"X999999", 0}), nullptr);
  EXPECT_NE(find_heard(list, {"X934464", 0}), nullptr);
  EXPECT_EQ(find_heard(list, {"X934463", 0}), nullptr);
  std::size_t linked = 0;
  int64_t previous = 0;
  for (const HeardEntry* e = list.oldest; e; e = e->newer, ++linked) {
    EXPECT_GT(e->station.last_heard, previous);
    previous = e->station.last_heard;
  }
  EXPECT_EQ(linked, MAX_HEARD_STATIONS);
}

// The index after evictions: every place taken holds one entry of its own,
// and every entry is found again from its key; the error text otherwise.
std::string index_fault(const HeardList& list) {
  std::vector<bool> seen(list.entries.size());
  std::size_t taken = 0;
  for (const HeardSlot& slot : list.slots) {
    if (slot.entry == 0) continue;
    ++taken;
    if (slot.entry > seen.size() || seen[slot.entry - 1])
      return "place for entry " + std::to_string(slot.entry) + " stale or twice";
    seen[slot.entry - 1] = true;
  }
  if (taken != list.entries.size())
    return std::to_string(taken) + " places taken for " + std::to_string(list.entries.size());
  for (const auto& e : list.entries)
    if (find_heard(list, {e->key.call, e->key.channel}) != &e->station)
      return e->key.call + " cannot be found";
  return "";
}

// A full list evicts its oldest stations; the survivors are still found,
// the evicted ones are not and come back as new stations. A fault in
// freeing an index place shows as a wrong answer here, or as a search that
// never ends, which the bound turns into a failure.
std::string evict_and_reinsert() {
  HeardList list;
  const auto call = [](const char* prefix, std::size_t i) { return prefix + std::to_string(i); };
  int64_t now = 0;
  for (std::size_t i = 0; i < MAX_HEARD_STATIONS; ++i)
    update_heard(list, frame_of(call("S", i), static_cast<int32_t>(i % 3), ++now));
  // Rounds of evictions, each a fifth of the list: in the last rounds the
  // new stations evict the earlier new ones too.
  constexpr std::size_t ROUND = MAX_HEARD_STATIONS / 5;
  for (std::size_t round = 0; round < 8; ++round) {
    for (std::size_t i = 0; i < ROUND; ++i)
      update_heard(list, frame_of(call("N", round * ROUND + i), 0, ++now));
    if (auto fault = index_fault(list); !fault.empty())
      return "after round " + std::to_string(round) + ": " + fault;
  }
  // Heard last: the newest MAX_HEARD_STATIONS of the new ones.
  const std::size_t newest = 8 * ROUND;
  for (std::size_t i = newest - MAX_HEARD_STATIONS; i < newest; ++i) {
    const HeardStation* s = find_heard(list, {call("N", i), 0});
    if (!s || s->frames[FRAME_KIND_UI] != 1) return call("N", i) + " lost";
  }
  if (find_heard(list, {call("N", newest - MAX_HEARD_STATIONS - 1), 0}))
    return "an evicted station is still found";
  for (std::size_t i = 0; i < 3; ++i)
    if (find_heard(list, {call("S", i), static_cast<int32_t>(i % 3)}))
      return "an evicted first station is still found";
  // Evicted stations come back fresh, and what they evict in turn goes.
  const HeardStation& back = update_heard(list, frame_of("S0", 0, ++now));
  if (back.first_heard != now || back.frames[FRAME_KIND_UI] != 1) return "S0 not fresh";
  if (find_heard(list, {call("N", newest - MAX_HEARD_STATIONS), 0}))
    return "the oldest survivor was not evicted";
  if (list.entries.size() != MAX_HEARD_STATIONS) return "the list outgrew its bound";
  return index_fault(list);
}

TEST(HeardList, EvictionKeepsTheIndexWhole) {
  EXPECT_EQ(run_bounded(evict_and_reinsert, 20000), "");
}

// Stations last heard exactly at the start of the window count; one second
// earlier they do not.
TEST(HeardList, HeardSinceIncludesItsFirstSecond) {
  HeardList list;
  const struct {
    const char* call;
    int64_t time;
    HeardRoute route;
  } heard[] = {{"OLD", 99, HeardRoute::direct},
               {"EDGE1", 100, HeardRoute::direct},
               {"EDGE2", 100, HeardRoute::via},
               {"EDGE3", 100, HeardRoute::unknown},
               {"LATER", 101, HeardRoute::via}};
  for (const auto& h : heard) {
    HeardFrame f = frame_of(h.call, 0, h.time);
    f.route = h.route;
    update_heard(list, f);
  }
  const struct {
    int64_t since;
    std::size_t direct;
    std::size_t via;
  } cases[] = {{98, 2, 2}, {99, 2, 2}, {100, 1, 2}, {101, 0, 1}, {102, 0, 0}};
  for (const auto& c : cases) {
    const HeardCounts counts = heard_since(list, c.since);
    EXPECT_EQ(counts.direct, c.direct) << "since " << c.since;
    EXPECT_EQ(counts.via, c.via) << "since " << c.since;
  }
}

TEST(DistanceBearing, KnownPairs) {
  struct Case {
    Position from, to;
    double km, degrees;
  };
  const Case cases[] = {
      {{0, 0}, {0, 1}, 111.19, 90.0},
      {{0, 0}, {1, 0}, 111.19, 0.0},
      {{0, 0}, {-1, 0}, 111.19, 180.0},
      {{0, 0}, {0, -1}, 111.19, 270.0},
      // Paris to London.
      {{48.8566, 2.3522}, {51.5074, -0.1278}, 343.56, 330.0},
  };
  for (const auto& c : cases) {
    DistanceBearing db = distance_bearing(c.from, c.to);
    EXPECT_NEAR(db.km, c.km, 0.5) << c.to.latitude;
    EXPECT_NEAR(db.degrees, c.degrees, 0.5) << c.to.latitude;
  }
}

TEST(UtcText, RoundTripAndRefusals) {
  EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_text(1766200000), "2025-12-20T03:06:40Z");
  EXPECT_EQ(parse_utc_text("2025-12-20T03:06:40Z"), 1766200000);
  for (const char* bad : {"2025-02-30T00:00:00Z", "2025-12-20 03:06:40Z", "2025-12-20T03:06:40",
                          "2025-12-20T25:06:40Z", "x025-12-20T03:06:40Z", ""})
    EXPECT_EQ(parse_utc_text(bad), std::nullopt) << bad;
}

TEST(HeardJson, RoundTripWithDistanceInOrderOfHearing) {
  HeardList list;
  const Position there{49.5, -72.0};
  HeardFrame f = frame_of("W1AW", 0, 1766200000);
  f.route = HeardRoute::direct;
  f.position = &there;
  update_heard(list, f);
  HeardFrame g = frame_of("N0CALL-9", 2, 1766200100);
  g.kind = FRAME_KIND_S;
  g.path = "APRS,DIGI*,WIDE2-1";
  g.route = HeardRoute::via;
  g.via = "DIGI";
  update_heard(list, g);
  update_heard(list, frame_of("K1\x01\xff", 0, 1766200200));

  const std::string text = heard_json(list, Position{49.0, -72.0});
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["version"], 1);
  ASSERT_EQ(j["stations"].size(), 3u);
  const auto& w = j["stations"][0];
  EXPECT_EQ(w["call"], "W1AW");
  EXPECT_EQ(w["heard"], "direct");
  EXPECT_TRUE(w["via"].is_null());
  EXPECT_EQ(w["last_direct"], "2025-12-20T03:06:40Z");
  EXPECT_EQ(w["frames"], (nlohmann::json{{"UI", 1}, {"I", 0}, {"S", 0}, {"U", 0}}));
  EXPECT_NEAR(w["distance_km"].get<double>(), 55.6, 0.1);
  EXPECT_EQ(w["bearing_degrees"], 0.0);
  const auto& n = j["stations"][1];
  EXPECT_EQ(n["channel"], 2);
  EXPECT_EQ(n["path"], "APRS,DIGI*,WIDE2-1");
  EXPECT_EQ(n["via"], "DIGI");
  EXPECT_TRUE(n["latitude"].is_null());
  EXPECT_TRUE(n["distance_km"].is_null());
  // Control bytes are escaped, invalid UTF-8 replaced.
  EXPECT_EQ(j["stations"][2]["call"], "K1\x01\xef\xbf\xbd");

  // Read back into a list, the stations keep their values and their order.
  HeardList back;
  for (HeardRecord& r : read_all(text)) restore_heard(back, {r.key.call, r.key.channel}, r.station);
  EXPECT_EQ(heard_json(back, Position{49.0, -72.0}), text);
  EXPECT_EQ(back.oldest->key.call, "W1AW");
  // Without a home position there is no distance.
  EXPECT_TRUE(nlohmann::json::parse(heard_json(back, std::nullopt))["stations"][0]["distance_km"]
                  .is_null());
}

TEST(HeardJson, RefusesWhatIsNotAHeardList) {
  const std::string good =
      R"({"call":"A","channel":0,"first_heard":"2025-12-20T03:06:40Z",)"
      R"("last_heard":"2025-12-20T03:06:40Z","frames":{"UI":1,"I":0,"S":0,"U":0},"path":"APRS",)"
      R"("heard":"unknown","via":null,"last_direct":null,"latitude":null,"longitude":null})";
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return R"({"version":1,"stations":[)" + s + "]}";
  };
  EXPECT_EQ(read_all(with("", "")).size(), 1u);
  const std::string bad[] = {
      "",
      "{",
      "[]",
      R"({"version":2,"stations":[]})",
      R"({"stations":[]})",
      R"({"version":1,"stations":[1]})",
      R"({"version":1})",
      with(R"("channel":0)", R"("channel":256)"),
      with(R"("channel":0)", R"("channel":-1)"),
      with(R"("first_heard":"2025-12-20T03:06:40Z")", R"("first_heard":"yesterday")"),
      with(R"("UI":1)", R"("UI":-1)"),
      with(R"("heard":"unknown")", R"("heard":"maybe")"),
      with(R"("heard":"unknown")", R"("heard":"via")"),
      with(R"("latitude":null)", R"("latitude":91)"),
      with(R"("latitude":null)", R"("latitude":45)"),
      with(R"("call":"A")", R"("call":7)"),
  };
  for (const auto& text : bad) {
    std::size_t taken = 0;
    EXPECT_FALSE(read_heard_json(text, [&](HeardRecord&&) { ++taken; })) << text;
  }

  // The fault is told by its place and what should be there, never by the
  // text found.
  const std::pair<std::string, std::string> told[] = {
      {with(R"("call":"A")", "\n\"call\":\"sk_live_TOPSECRET\"x"),
       "line 2, column 27: expected valid JSON"},
      {with(R"("call":"A")", "\n\"call\":[\"sk_live_TOPSECRET\"]"),
       "line 2, column 8: expected a string for \"call\""},
      {with(R"("channel":0)", R"("channel":"sk_live_TOPSECRET")"),
       "line 1, column 66: expected a whole number 0 to 255 for \"channel\""},
      {with(R"("call":"A",)", ""), "line 1, column 242: expected a key \"call\" in the station"},
      {R"({"version":"sk_live_TOPSECRET","stations":[]})",
       "line 1, column 30: expected the number 1 for \"version\""},
      {"{\"version\":1,\"stations\":[]}\n]", "line 2, column 1: expected valid JSON"},
      {std::string(10'000'000, '['), "line 1, column 1: expected one JSON object"},
      {"{\"x\":" + std::string(10'000'000, '['),
       "line 1, column 69: expected at most 64 levels of nesting"},
  };
  for (const auto& [text, fault] : told) {
    auto read = read_heard_json(text, [](HeardRecord&&) {});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), fault);
    EXPECT_EQ(read.error().find("sk_live"), std::string::npos);
  }
}

TEST(HeardJson, KeysItDoesNotWriteArePassedOverAtAnyLevel) {
  const std::string station =
      R"({"junk":{"a":[1,{"b":null}]},"call":"A","channel":0,"first_heard":"2025-12-20T03:06:40Z",)"
      R"("last_heard":"2025-12-20T03:06:40Z","frames":{"UI":1,"I":0,"S":0,"U":0,"X":[7]},)"
      R"("path":"APRS","heard":"unknown","via":null,"last_direct":null,"latitude":null,)"
      R"("longitude":null,"more":"x"})";
  const std::string text =
      R"({"before":[[{"version":2}]],"version":1,"stations":[)" + station + R"(],"after":{}})";
  EXPECT_EQ(read_all(text).size(), 1u);
}

TEST(HeardList, CallSignsMadeToCollideGetShortProbes) {
  // 2048 stations fill an index of 4096 places at most half: call signs
  // whose unkeyed hashes agree in their low 12 bits all had one home place.
  constexpr std::size_t STATIONS = 2048;
  constexpr uint32_t MASK = 4095;
  const std::vector<std::string> calls = colliding_calls(STATIONS, MASK);
  HeardList list;
  for (const std::string& call : calls) update_heard(list, {.call = call, .time = 1});
  ASSERT_EQ(list.slots.size(), MASK + 1);
  std::size_t longest = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < list.slots.size(); ++i) {
    if (list.slots[i].entry == 0) continue;
    const std::size_t probe = (i - (list.slots[i].hash & MASK)) & MASK;
    longest = std::max(longest, probe);
    total += probe;
  }
  // A random hash at half load gives a mean probe of about half a place and
  // a longest run of a few dozen; the unkeyed one gave about a thousand.
  EXPECT_LT(longest, 100u);
  EXPECT_LT(total / STATIONS, 4u);
  for (const std::string& call : calls) EXPECT_TRUE(find_heard(list, {call, 0}));
}

}  // namespace
