#include "outputs/live_feed.h"

#include <algorithm>

namespace {

/// The most one pull hands on.
constexpr std::size_t PIECE_BYTES = 64 * 1024;
/// How long a browser waits before it connects again.
constexpr std::string_view FIRST_TEXT = "retry: 2000\n\n";

uint64_t feed_end(const LiveFeed& feed) {
  return feed.base + feed.text.size();
}

HttpPull pull_waiting(LiveClient& client, std::string& out) {
  if (client.dropped) return HttpPull::abort;
  if (!client.greeted) {
    client.greeted = true;
    out += FIRST_TEXT;
  }
  const LiveFeed& feed = client.feed;
  const std::size_t n = std::min<uint64_t>(PIECE_BYTES, feed_end(feed) - client.next);
  out.append(feed.text, client.next - feed.base, n);
  client.next += n;
  return HttpPull::more;
}

void prune(LiveFeed& feed) {
  std::erase_if(feed.clients, [](const auto& c) { return c->stream->closed || c->dropped; });
}

// Lets go of the text before the place of the client furthest behind: all of
// it when every client has it, else once that is at least half of it, so
// that what is kept is moved only as often as as much again was taken.
void let_go_taken(LiveFeed& feed) {
  uint64_t least = feed_end(feed);
  for (const auto& client : feed.clients) least = std::min(least, client->next);
  const auto taken = static_cast<std::size_t>(least - feed.base);
  if (taken == feed.text.size()) {
    feed.text.clear();
  } else if (taken >= feed.text.size() / 2) {
    feed.text.erase(0, taken);
  } else {
    return;
  }
  feed.base = least;
}

void event_text(std::string& out, std::string_view name, std::string_view data) {
  if (name.empty()) {
    out += ":\n\n";
    return;
  }
  out += "event: ";
  out += name;
  out += '\n';
  while (true) {
    const std::size_t end = data.find('\n');
    out += "data: ";
    out += data.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  out += '\n';
}

void drop(LiveClient& client) {
  client.dropped = true;
  http_stream_end(*client.stream);
}

}  // namespace

std::shared_ptr<HttpStream> live_join(LiveFeed& feed) {
  prune(feed);
  if (feed.clients.size() >= LIVE_CLIENT_LIMIT) return nullptr;
  auto client = std::make_shared<LiveClient>(LiveClient{.feed = feed, .next = feed_end(feed)});
  client->stream = std::make_shared<HttpStream>();
  // The stream holds its client weakly: the feed owns the client.
  client->stream->pull = [weak = std::weak_ptr<LiveClient>(client)](std::string& out) {
    const auto c = weak.lock();
    return c ? pull_waiting(*c, out) : HttpPull::abort;
  };
  feed.clients.push_back(client);
  return client->stream;
}

void live_publish(LiveFeed& feed, std::string_view name, std::string_view data) {
  if (feed.clients.empty()) return;
  event_text(feed.text, name, data);
  feed.published = true;
  const uint64_t end = feed_end(feed);
  for (const auto& client : feed.clients)
    if (!client->dropped && !client->stream->closed && end - client->next > LIVE_BACKLOG_BYTES)
      drop(*client);
}

void live_wake(LiveFeed& feed) {
  if (!feed.published) return;
  feed.published = false;
  prune(feed);
  let_go_taken(feed);
  for (const auto& client : feed.clients) http_stream_wake(*client->stream);
}

std::size_t live_clients(LiveFeed& feed) {
  prune(feed);
  return feed.clients.size();
}
