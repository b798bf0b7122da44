#pragma once

#include <string>
#include <vector>

#include "station/heard_list.h"

/// The orders framescout-heard lists stations in.
enum class HeardSort {
  last,      ///< most recently heard first
  count,     ///< most frames first
  call,      ///< by call sign, then channel
  distance,  ///< nearest first; stations without a distance last
};

/// Sorts `records` by `order`; ties go by call sign, then channel.
void sort_heard(std::vector<HeardRecord>& records, HeardSort order);

/// The table framescout-heard prints: a header line, then one line per
/// record in its order, with the columns CALL, CH, FRAMES, FIRST (UTC),
/// LAST (UTC), HEARD ("direct", "via HOP" or "?"), KINDS (the kinds heard,
/// as "UI 3, I 1"), KM and BEARING ("-" when unknown). Call signs and hops
/// are made terminal safe; columns are padded to their widest cell.
std::string heard_table(const std::vector<HeardRecord>& records);
