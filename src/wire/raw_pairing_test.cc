/*
 * Drives pair_raw with made-up record sequences and compares what it returns for each one. The
 * table covers pairing, replacing, dropping and the length limits, each case on a new RawPairing.
 * The last test overfills the slots to check which frames are dropped and that the waiting count
 * agrees with the slots.
 */
#include "wire/raw_pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The call must fit in 10 bytes. The rest stays zero, so fields made from the same call compare
// equal, as the pairing compares whole arrays.
std::array<uint8_t, 10> field(std::string_view call) {
  std::array<uint8_t, 10> f{};
  std::copy(call.begin(), call.end(), f.begin());
  return f;
}

// Every record is addressed to APRS, so by default only `from` decides whether two records match.
// The default data does not matter for monitor kinds, since pair_raw reads data only from raw
// records.
AgwpeFrame record(char kind, int32_t port, std::string_view from, std::string_view data = "x") {
  AgwpeFrame f;
  f.channel = port;
  f.data_kind = static_cast<uint8_t>(kind);
  f.call_from = field(from);
  f.call_to = field("APRS");
  f.data.assign(data.begin(), data.end());
  f.data_len = static_cast<int32_t>(f.data.size());
  return f;
}

// A raw frame record: the engine's zero byte, then `ax25`.
AgwpeFrame raw(int32_t port, std::string_view from, std::string_view ax25) {
  // The zero byte is built by count, because a literal "\0" would convert to an empty string and
  // the first byte of the frame would be dropped in its place.
  return record('K', port, from, std::string(1, '\0') + std::string(ax25));
}

// What pair_raw gave for each record, as text ("" for nothing).
std::vector<std::string> paired(RawPairing& pairing, const std::vector<AgwpeFrame>& records) {
  std::vector<std::string> out;
  for (const AgwpeFrame& r : records) {
    std::span<const uint8_t> ax25 = pair_raw(pairing, r);
    // Copied at once: the span points into the pairing, and the next call may change it.
    out.emplace_back(ax25.begin(), ax25.end());
  }
  return out;
}

TEST(PairRaw, EachMonitorRecordGetsTheRawFrameBeforeIt) {
  using Texts = std::vector<std::string>;
  // Each expected list has one entry per record, raw records included; those give "". The limit
  // applies to the frame without the engine's byte, so a record with RAW_MAX_FRAME + 1 data bytes
  // is still kept.
  const struct {
    const char* name;
    std::vector<AgwpeFrame> records;
    Texts expected;
  } cases[] = {
      {"raw then monitor, as Direwolf sends them",
       {raw(0, "A", "a0"), record('U', 0, "A"), raw(1, "B", "b1"), record('I', 1, "B"),
        raw(1, "C", "c1"), record('S', 1, "C")},
       {"", "a0", "", "b1", "", "c1"}},
      {"a raw frame pairs once",
       {raw(0, "A", "a0"), record('U', 0, "A"), record('U', 0, "A")},
       {"", "a0", ""}},
      {"two channels interleaved",
       {raw(0, "A", "a0"), raw(1, "A", "a1"), record('U', 1, "A"), record('U', 0, "A")},
       {"", "", "a1", "a0"}},
      {"the engine's own transmission passes by",
       {raw(0, "A", "a0"), record('T', 0, "N0CALL"), record('U', 0, "A")},
       {"", "", "a0"}},
      {"a newer raw frame replaces the older on its port",
       {raw(0, "A", "old"), raw(0, "A", "new"), record('U', 0, "A")},
       {"", "", "new"}},
      {"a record of other calls drops the waiting frame",
       {raw(0, "A", "a0"), record('U', 0, "B"), record('U', 0, "A")},
       {"", "", ""}},
      {"other destination",
       {raw(0, "A", "a0"),
        [] {
          AgwpeFrame r = record('U', 0, "A");
          // Same channel and sender, so only the destination can prevent the pairing.
          r.call_to = field("CQ");
          return r;
        }()},
       {"", ""}},
      {"no raw frame", {record('U', 0, "A")}, {""}},
      {"a raw record without a frame is not kept",
       {raw(0, "A", "a0"), record('K', 0, "A", std::string(1, '\0')), record('U', 0, "A")},
       {"", "", ""}},
      {"a raw frame over the limit is not kept",
       {raw(0, "A", std::string(RAW_MAX_FRAME + 1, 'z')), record('U', 0, "A")},
       {"", ""}},
      {"the longest raw frame is kept",
       {raw(0, "A", std::string(RAW_MAX_FRAME, 'z')), record('U', 0, "A")},
       {"", std::string(RAW_MAX_FRAME, 'z')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPairing pairing;
    EXPECT_EQ(paired(pairing, c.records), c.expected);
  }
}

TEST(PairRaw, WaitingFramesStayBounded) {
  RawPairing pairing;
  // More ports than can wait: the ones that waited longest are dropped.
  std::vector<AgwpeFrame> records;
  // Six ports for four slots: ports 0 to 3 fill them, port 4 then takes the slot of port 0 and
  // port 5 that of port 1. Ports 2 to 5 still have their frames when the monitor records arrive.
  const int32_t ports = static_cast<int32_t>(RAW_PENDING_MAX) + 2;
  for (int32_t port = 0; port < ports; ++port)
    records.push_back(raw(port, "A", "p" + std::to_string(port)));
  for (int32_t port = 0; port < ports; ++port) records.push_back(record('U', port, "A"));
  std::vector<std::string> out = paired(pairing, records);
  // The first six results belong to the raw records, so the monitor record of a port is at 6 +
  // port.
  for (int32_t port = 0; port < ports; ++port)
    EXPECT_EQ(out[static_cast<std::size_t>(ports + port)],
              port < 2 ? "" : "p" + std::to_string(port))
        << port;
  // A long run of raw frames that find no record keeps only RAW_PENDING_MAX.
  for (int i = 0; i < 10000; ++i) pair_raw(pairing, raw(i, "A", "lost"));
  // Counted from the slots themselves, to show that the stored count has not drifted after
  // thousands of replacements.
  std::size_t waiting = 0;
  for (const PendingRaw& slot : pairing.slots) waiting += slot.waiting ? 1 : 0;
  EXPECT_EQ(waiting, RAW_PENDING_MAX);
  EXPECT_EQ(pairing.waiting, waiting);
}

}  // namespace
