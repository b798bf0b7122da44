#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/http_serve.h"

/// Most clients of the live feed at once.
inline constexpr std::size_t LIVE_CLIENT_LIMIT = 32;
/// A client with this much waiting for it is dropped.
inline constexpr std::size_t LIVE_BACKLOG_BYTES = 1024 * 1024;

/// One client of the live feed: what waits for it, from `taken` on.
struct LiveClient {
  std::shared_ptr<HttpStream> stream;
  std::string waiting;
  std::size_t taken = 0;
  bool dropped = false;
};

/// The clients of a live Server-Sent Events feed. Publishing only appends to
/// each client's text, so a slow client never holds up the publisher; one
/// that falls LIVE_BACKLOG_BYTES behind is dropped and its connection closed
/// at once.
struct LiveFeed {
  std::vector<std::shared_ptr<LiveClient>> clients;
  std::string text;  ///< the event being published, kept for its memory
};

/// A stream for a new client, which starts with the reconnection delay; null
/// when LIVE_CLIENT_LIMIT clients are connected.
std::shared_ptr<HttpStream> live_join(LiveFeed& feed);

/// Sends the event `name` with `data` (its lines each a data line) to every
/// client; with an empty `name`, a comment that keeps idle connections
/// checked.
void live_publish(LiveFeed& feed, std::string_view name, std::string_view data);

/// The clients connected now.
std::size_t live_clients(LiveFeed& feed);
