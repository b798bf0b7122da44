#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/siphash.h"
#include "frame/frame_kind.h"
#include "frame/position.h"

/// Most stations the heard list keeps, counting a station once per channel.
/// Anyone on the air can make up call signs, so the list is bounded like the
/// position memory: when it is full, the station heard least recently is
/// forgotten to make room.
inline constexpr std::size_t MAX_HEARD_STATIONS = 65536;

/// The version of the heard list's JSON; a file of another version is not
/// read.
inline constexpr int HEARD_JSON_VERSION = 1;

/// How the last frame reached the receiver.
enum class HeardRoute : uint8_t {
  unknown,  ///< the source had no address bits to tell
  direct,   ///< no hop had repeated it
  via,      ///< repeated, last by the hop named in `via`
};

/// One station on one channel as the heard list holds it. Times are whole
/// seconds since 1970-01-01T00:00:00Z.
struct HeardStation {
  int64_t first_heard = 0;
  int64_t last_heard = 0;
  std::array<uint64_t, std::size(FRAME_KINDS)> frames{};  ///< by frame_kind
  /// The last frame's path (destination, then the hops), with '*' after the
  /// last hop that had repeated it when the route is known.
  std::string path;
  HeardRoute route = HeardRoute::unknown;
  std::string via;  ///< the hop that last repeated it, when the route is via
  std::optional<int64_t> last_direct;
  /// The last position the station gave for itself.
  std::optional<Position> position;
};

/// A station's key in the heard list: call sign (SSID included) and channel.
struct HeardKey {
  std::string call;
  int32_t channel = 0;
};

/// A key looked up without building a string.
struct HeardKeyView {
  std::string_view call;
  int32_t channel = 0;
};

/// One entry: the station, its key and its place in the order of hearing.
struct HeardEntry {
  HeardStation station;
  HeardKey key;
  uint32_t index = 0;           ///< its place in the list's `entries`
  uint32_t hash = 0;            ///< its key's hash, so forgetting it needs no second one
  HeardEntry* newer = nullptr;  ///< heard next after this one, or null
  HeardEntry* older = nullptr;  ///< heard last before this one, or null
};

/// A key for the heard list's hash drawn from the system's entropy, so that
/// call signs made up to collide in one run's index cannot be found ahead.
SipKey seeded_heard_hash_key();

/// One place of the heard list's index: an entry's key hash and its place in
/// `entries` plus one, or 0 for a free place.
struct HeardSlot {
  uint32_t hash = 0;
  uint32_t entry = 0;
};

/// The stations heard, at most MAX_HEARD_STATIONS of them, linked from the
/// most to the least recently heard so that updating and forgetting are each
/// O(1). The entries are found through `slots`, an open-addressed table
/// (linear probing, a power of two in size, at most half full) by a hash
/// under `hash_key`, each list's own. `updates`
/// counts every change, so a writer can tell whether anything changed since
/// it last wrote. Not copyable: the links point into the entries.
struct HeardList {
  std::vector<std::unique_ptr<HeardEntry>> entries;
  std::vector<HeardSlot> slots;
  HeardEntry* newest = nullptr;
  HeardEntry* oldest = nullptr;
  uint64_t updates = 0;
  /// The station last forgotten to make room, and the value of `updates`
  /// that counts the change which forgot it (0: none forgotten).
  HeardKey forgotten;
  uint64_t forgotten_at = 0;
  SipKey hash_key = seeded_heard_hash_key();

  HeardList() = default;
  HeardList(const HeardList&) = delete;
  HeardList& operator=(const HeardList&) = delete;
};

/// One heard frame in plain values.
struct HeardFrame {
  std::string_view call;
  int32_t channel = 0;
  int64_t time = 0;                  ///< when it was heard, seconds since 1970 (UTC)
  std::size_t kind = FRAME_KIND_UI;  ///< an index into FRAME_KINDS
  std::string_view path;             ///< with the '*' mark when the route is known
  HeardRoute route = HeardRoute::unknown;
  std::string_view via;  ///< the hop that last repeated it, for HeardRoute::via
  /// The position the frame gives for its sender, or null (none, or an
  /// object's or item's).
  const Position* position = nullptr;
};

/// Counts `frame` for its station and channel and marks the station as heard
/// now: a new station starts with first and last heard at the frame's time.
/// A new station in a full list takes the place of the least recently heard
/// one, reusing its memory. Returns the station (valid until the next change).
const HeardStation& update_heard(HeardList& list, const HeardFrame& frame);

/// Puts `station` under `key` as the most recently heard, replacing any
/// earlier entry; used to read a list back.
void restore_heard(HeardList& list, HeardKeyView key, const HeardStation& station);

/// Forgets every station (the update count stays).
void clear_heard(HeardList& list);

/// The station under `key`, or null. Does not count as hearing it.
const HeardStation* find_heard(const HeardList& list, HeardKeyView key);

/// Stations last heard at `since` or later, by their last frame's route
/// (stations whose route is unknown are in neither count).
struct HeardCounts {
  std::size_t direct = 0;
  std::size_t via = 0;
};
HeardCounts heard_since(const HeardList& list, int64_t since);

/// The great-circle distance in km (mean earth radius 6371 km) and initial
/// bearing in degrees (0 to 360, clockwise from north) from `home` to `to`.
struct DistanceBearing {
  double km = 0;
  double degrees = 0;
};
DistanceBearing distance_bearing(const Position& home, const Position& to);

/// `seconds` since 1970 as UTC text "2025-06-01T12:00:00Z".
std::string utc_text(int64_t seconds);

/// Reads utc_text's form back; none for any other text.
std::optional<int64_t> parse_utc_text(std::string_view text);

/// One station as the JSON holds it, with its distance and bearing when the
/// file gave them.
struct HeardRecord {
  HeardKey key;
  HeardStation station;
  std::optional<double> distance_km;
  std::optional<double> bearing_degrees;
};

/// The heard list as JSON, from the least to the most recently heard station,
/// one station a line:
/// {"version":1,"stations":[{"call":..,"channel":..,"first_heard":..,
/// "last_heard":..,"frames":{"UI":..,"I":..,"S":..,"U":..},"path":..,
/// "heard":"direct"|"via"|"unknown","via":..|null,"last_direct":..|null,
/// "latitude":..|null,"longitude":..|null,"distance_km":..|null,
/// "bearing_degrees":..|null}, ...]}. Distance and bearing are from `home`
/// when it is given and finite. Text is written in `chunks` of about 64 KiB,
/// so a full list never needs its whole text in memory; invalid UTF-8 in a
/// call sign or path is replaced by U+FFFD.
void write_heard_json(const HeardList& list, const std::optional<Position>& home,
                      const std::function<void(std::string_view)>& chunks);

/// The text of write_heard_json's form before the first station and after
/// the last.
inline constexpr std::string_view HEARD_JSON_HEAD = "{\"version\":1,\"stations\":[";
inline constexpr std::string_view HEARD_JSON_TAIL = "\n]}\n";

/// Appends one station in write_heard_json's form to `out`, after "\n" when
/// it is the `first` and ",\n" otherwise.
void append_heard_station_json(std::string& out, const HeardKey& key, const HeardStation& station,
                               const std::optional<Position>& home, bool first);

/// write_heard_json's whole text.
std::string heard_json(const HeardList& list, const std::optional<Position>& home);

/// write_heard_json's form of `records` in their order.
std::string heard_records_json(const std::vector<HeardRecord>& records);

/// Most levels of arrays and objects heard-list JSON may nest.
inline constexpr std::size_t MAX_HEARD_JSON_DEPTH = 64;

/// Reads heard-list JSON, handing each station to `take` in the file's order,
/// one at a time, so that a large file is never held as a whole tree. The
/// text is untrusted: keys other than those write_heard_json writes are
/// passed over at any level without their values being kept, and nesting
/// deeper than MAX_HEARD_JSON_DEPTH is refused. Returns why the text is not
/// a heard list of HEARD_JSON_VERSION, as "line L, column C: expected WHAT"
/// (the place of the last byte read; column 0 before a line's first byte),
/// naming what should have been there and never quoting the text (stations
/// handed on before the fault was found stay handed on).
std::expected<void, std::string> read_heard_json(std::string_view text,
                                                 const std::function<void(HeardRecord&&)>& take);

/// As read_heard_json, with the text read from `fd` as it goes; more than
/// `max_bytes` of it is refused as "larger than N MiB", a read error with
/// its system text.
std::expected<void, std::string> read_heard_json_fd(int fd, std::size_t max_bytes,
                                                    const std::function<void(HeardRecord&&)>& take);
