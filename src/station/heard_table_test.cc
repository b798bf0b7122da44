/*
 * Checks the sort orders, with their ties, and the exact text of the table. Both tests build their
 * records with record(); the sorting test compares short "call/channel" names, while the table
 * test compares whole lines, so a change of spacing fails it too.
 */
#include "station/heard_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// All `frames` go to the first kind, and a bearing is set only along with a distance.
HeardRecord record(std::string call, int32_t channel, int64_t last, uint64_t frames,
                   std::optional<double> km) {
  HeardRecord r;
  r.key = {std::move(call), channel};
  r.station.first_heard = 1766200000;
  r.station.last_heard = last;
  r.station.frames = {frames, 0, 0, 0};
  r.distance_km = km;
  if (km) r.bearing_degrees = 90;
  return r;
}

std::vector<std::string> calls(const std::vector<HeardRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.key.call + "/" + std::to_string(r.key.channel));
  return out;
}

// The input has K1B/0 before K1A/0 with 5 frames each, so the count case passes only if ties are
// reordered by key. K1A/1 has no distance and must come last there despite its early key.
TEST(HeardTable, SortOrders) {
  const std::vector<HeardRecord> records = {
      record("K1B", 0, 1766200300, 5, 12.0), record("K1A", 1, 1766200100, 9, std::nullopt),
      record("K1A", 0, 1766200200, 5, 3.5), record("W1Z", 0, 1766200300, 1, 40.0)};
  struct Case {
    HeardSort order;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {HeardSort::last, {"K1B/0", "W1Z/0", "K1A/0", "K1A/1"}},
      {HeardSort::count, {"K1A/1", "K1A/0", "K1B/0", "W1Z/0"}},
      {HeardSort::call, {"K1A/0", "K1A/1", "K1B/0", "W1Z/0"}},
      {HeardSort::distance, {"K1A/0", "K1B/0", "W1Z/0", "K1A/1"}},
  };
  for (const auto& c : cases) {
    // Each case sorts a fresh copy, so no order can lean on the one before.
    auto sorted = records;
    sort_heard(sorted, c.order);
    EXPECT_EQ(calls(sorted), c.calls) << static_cast<int>(c.order);
  }
}

TEST(HeardTable, ColumnsAndTerminalSafety) {
  HeardRecord direct = record("N0CALL-9", 0, 1766200160, 3, 6.834);
  direct.station.frames = {2, 1, 0, 0};
  direct.station.route = HeardRoute::direct;
  // The escape byte is expected back as U+FFFD: three bytes but one column, which makes this cell
  // 8 columns wide like N0CALL-9. Padding by bytes would shift the row.
  HeardRecord via = record("W1AW\x1b[2J", 12, 1766200100, 1, std::nullopt);
  via.station.route = HeardRoute::via;
  via.station.via = "WIDE1-1";
  EXPECT_EQ(heard_table({direct, via}),
            "CALL      CH  FRAMES  FIRST (UTC)          LAST (UTC)           HEARD        KINDS"
            "       KM  BEARING\n"
            "N0CALL-9   0       3  2025-12-20 03:06:40  2025-12-20 03:09:20  direct       UI 2,"
            " I 1  6.8       90\n"
            "W1AW\xef\xbf\xbd[2J  12       1  2025-12-20 03:06:40  2025-12-20 03:08:20  via"
            " WIDE1-1  UI 1         -        -\n");
  // Without records the titles alone set the widths.
  EXPECT_EQ(heard_table({}),
            "CALL  CH  FRAMES  FIRST (UTC)  LAST (UTC)  HEARD  KINDS  KM  BEARING\n");
}

}  // namespace
