/*
 * Orders heard station records and lays them out as a plain text table. The two jobs are separate:
 * heard_table prints records in the order given, so a caller wanting another order runs sort_heard
 * on them first. For the table, cells_of turns a record into nine strings, the header joins them
 * as one more row, and a first pass over the rows finds the column widths that a second pass pads
 * to. No state is kept between calls.
 */
#include "station/heard_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
#include <tuple>

#include "common/terminal_safe.h"

namespace {

constexpr std::size_t COLUMNS = 9;
constexpr std::array<std::string_view, COLUMNS> HEADERS = {
    "CALL", "CH", "FRAMES", "FIRST (UTC)", "LAST (UTC)", "HEARD", "KINDS", "KM", "BEARING"};
// Numbers are aligned to the right.
constexpr std::array<bool, COLUMNS> RIGHT = {false, true,  true, false, false,
                                             false, false, true, true};

uint64_t total_frames(const HeardRecord& r) {
  // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
  return std::accumulate(r.station.frames.begin(), r.station.frames.end(), uint64_t{0});
}

// Display width: one column per UTF-8 character.
std::size_t width_of(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters: the three bytes EF BF BD take one column.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string table_time(int64_t seconds) {
  std::string text = utc_text(seconds);  // 2025-12-20T03:06:40Z
  // Relies on utc_text putting the 'T' at index 10 and ending in 'Z'; both go, which gives
  // 2025-12-20 03:06:40.
  text[10] = ' ';
  text.pop_back();
  return text;
}

std::string fixed_or_dash(const std::optional<double>& value, int decimals) {
  if (!value) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, *value);
  return buf;
}

std::array<std::string, COLUMNS> cells_of(const HeardRecord& r) {
  const HeardStation& s = r.station;
  std::string heard = "?";
  if (s.route == HeardRoute::direct) heard = "direct";
  if (s.route == HeardRoute::via) heard = "via " + terminal_safe(s.via);
  std::string kinds;
  for (std::size_t k = 0; k < std::size(FRAME_KINDS); ++k) {
    // Kinds never heard are left out, so frames of {2, 1, 0, 0} read "UI 2, I 1". The same index
    // picks the count and its name, so both arrays must keep one order.
    if (s.frames[k] == 0) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += FRAME_KINDS[k];
    kinds += ' ';
    kinds += std::to_string(s.frames[k]);
  }
  return {terminal_safe(r.key.call),          std::to_string(r.key.channel),
          std::to_string(total_frames(r)),    table_time(s.first_heard),
          table_time(s.last_heard),           heard,
          kinds.empty() ? "-" : kinds,        fixed_or_dash(r.distance_km, 1),
          fixed_or_dash(r.bearing_degrees, 0)};
}

}  // namespace

void sort_heard(std::vector<HeardRecord>& records, HeardSort order) {
  auto by_key = [](const HeardRecord& a, const HeardRecord& b) {
    return std::tie(a.key.call, a.key.channel) < std::tie(b.key.call, b.key.channel);
  };
  // Sorting by key first and then stably by the chosen order is what settles ties: two stations
  // with the same last_heard stay in call sign order. An unstable second sort would lose that.
  std::stable_sort(records.begin(), records.end(), by_key);
  switch (order) {
    case HeardSort::call:
      break;
    case HeardSort::last:
      std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.station.last_heard > b.station.last_heard;
      });
      break;
    case HeardSort::count:
      std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return total_frames(a) > total_frames(b);
      });
      break;
    case HeardSort::distance:
      std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        // With one distance missing, true > false puts the record that has one in front. With both
        // missing neither comes first, which keeps this a valid ordering and leaves the pair in
        // key order.
        if (!a.distance_km || !b.distance_km)
          return a.distance_km.has_value() > b.distance_km.has_value();
        return *a.distance_km < *b.distance_km;
      });
      break;
  }
}

std::string heard_table(const std::vector<HeardRecord>& records) {
  std::vector<std::array<std::string, COLUMNS>> rows;
  rows.reserve(records.size() + 1);
  std::array<std::string, COLUMNS> header;
  for (std::size_t c = 0; c < COLUMNS; ++c) header[c] = HEADERS[c];
  // The header is measured like any other row, so a column is never narrower than its title.
  rows.push_back(header);
  for (const HeardRecord& r : records) rows.push_back(cells_of(r));
  std::array<std::size_t, COLUMNS> widths{};
  for (const auto& row : rows)
    for (std::size_t c = 0; c < COLUMNS; ++c) widths[c] = std::max(widths[c], width_of(row[c]));
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < COLUMNS; ++c) {
      // The subtraction cannot wrap below zero, because widths holds the maximum over these same
      // rows. Padding is counted in display columns, not bytes.
      const std::string pad(widths[c] - width_of(row[c]), ' ');
      if (c > 0) line += "  ";
      line += RIGHT[c] ? pad + row[c] : row[c] + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}
