#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/http_serve.h"

/// Most clients of the live feed at once.
inline constexpr std::size_t LIVE_CLIENT_LIMIT = 32;
/// A client with this much waiting for it is dropped.
inline constexpr std::size_t LIVE_BACKLOG_BYTES = 1024 * 1024;

struct LiveFeed;

/// One client of the live feed: where it is in the feed's text.
struct LiveClient {
  const LiveFeed& feed;
  std::shared_ptr<HttpStream> stream;
  uint64_t next = 0;     ///< the feed position of the next byte it gets
  bool greeted = false;  ///< it was sent the reconnection delay
  bool dropped = false;
};

/// The clients of a live Server-Sent Events feed. Publishing appends each
/// event once, to a text all clients read from, each at its own place, so a
/// slow client never holds up the publisher; one that falls
/// LIVE_BACKLOG_BYTES behind is dropped and its connection closed at once.
/// The clients are woken by live_wake, once for all that was published.
struct LiveFeed {
  std::vector<std::shared_ptr<LiveClient>> clients;
  std::string text;        ///< what some client still waits for, from feed position `base` on
  uint64_t base = 0;       ///< the feed position of text's first byte
  bool published = false;  ///< something was published since the last live_wake
};

/// A stream for a new client, which starts with the reconnection delay and
/// then gets what is published from now on; null when LIVE_CLIENT_LIMIT
/// clients are connected.
std::shared_ptr<HttpStream> live_join(LiveFeed& feed);

/// Adds the event `name` with `data` (its lines each a data line) for every
/// client; with an empty `name`, a comment that keeps idle connections
/// checked. The clients get it once live_wake has run.
void live_publish(LiveFeed& feed, std::string_view name, std::string_view data);

/// Tells the server that the clients have what was published since the last
/// call, and lets go of the text every client has taken. Meant for the loop's
/// pre-sleep step, so that each client is written to at most once a turn.
void live_wake(LiveFeed& feed);

/// The clients connected now.
std::size_t live_clients(LiveFeed& feed);
