#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "agwpe/frame.h"

/// A monitor ('U') frame on `port` from `from` to `to` (each cut at the
/// field's 10 bytes) carrying `data`, as the link loop would cut it.
inline AgwpeFrame frame_of(int32_t port, std::string_view from, std::string_view to,
                           std::string_view data) {
  AgwpeFrame frame;
  frame.port = port;
  frame.data_kind = 'U';
  std::copy_n(from.begin(), std::min<size_t>(from.size(), 10), frame.call_from.begin());
  std::copy_n(to.begin(), std::min<size_t>(to.size(), 10), frame.call_to.begin());
  frame.data.assign(data.begin(), data.end());
  frame.data_len = static_cast<int32_t>(data.size());
  return frame;
}
