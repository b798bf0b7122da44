#include "outputs/live_feed.h"

#include <algorithm>

namespace {

/// The most one pull hands on.
constexpr std::size_t PIECE_BYTES = 64 * 1024;
/// How long a browser waits before it connects again.
constexpr std::string_view FIRST_TEXT = "retry: 2000\n\n";

HttpPull pull_waiting(LiveClient& client, std::string& out) {
  if (client.dropped) return HttpPull::abort;
  const std::size_t n = std::min(PIECE_BYTES, client.waiting.size() - client.taken);
  out.append(client.waiting, client.taken, n);
  client.taken += n;
  if (client.taken == client.waiting.size()) {
    client.waiting.clear();
    client.taken = 0;
  }
  return HttpPull::more;
}

void prune(LiveFeed& feed) {
  std::erase_if(feed.clients, [](const auto& c) { return c->stream->closed || c->dropped; });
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

}  // namespace

std::shared_ptr<HttpStream> live_join(LiveFeed& feed) {
  prune(feed);
  if (feed.clients.size() >= LIVE_CLIENT_LIMIT) return nullptr;
  auto client = std::make_shared<LiveClient>(LiveClient{.waiting = std::string(FIRST_TEXT)});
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
  prune(feed);
  std::string& text = feed.text;
  text.clear();
  event_text(text, name, data);
  for (const auto& client : feed.clients) {
    if (client->dropped) continue;
    if (client->waiting.size() - client->taken + text.size() > LIVE_BACKLOG_BYTES) {
      client->dropped = true;
      client->waiting = std::string();
      client->taken = 0;
      http_stream_end(*client->stream);
    } else {
      client->waiting += text;
      http_stream_wake(*client->stream);
    }
  }
}

std::size_t live_clients(LiveFeed& feed) {
  prune(feed);
  return feed.clients.size();
}
