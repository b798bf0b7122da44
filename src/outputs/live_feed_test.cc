#include "outputs/live_feed.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/capture.h"
#include "fixtures/loopback.h"

namespace {

// A server whose every path is the live feed.
struct LiveServer {
  CapturedConsole captured;
  EventLoop loop;
  LiveFeed feed;
  HttpServerPtr server;
  uint16_t port = 0;

  LiveServer() {
    auto started = start_http_server(loop, captured.console, "127.0.0.1", 0, [this](auto) {
      auto stream = live_join(feed);
      if (!stream) return HttpReply{.status = 503, .body = "too many live clients\n"};
      return HttpReply{.content_type = "text/event-stream", .stream = std::move(stream)};
    });
    if (!started) throw std::runtime_error(started.error());
    server = std::move(*started);
    port = http_server_port(*server);
  }
  ~LiveServer() { server.reset(); }

  template <typename Done>
  void turn_until(Done done) {
    const int64_t deadline = loop_now_ms() + 10000;
    while (!done() && loop_now_ms() < deadline) loop_turn(loop, 10);
  }
};

// Opens /events; the connection, or -1.
int open_events(uint16_t port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return fd;
  const std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// Reads what has come on `fd` while `server` turns, until it holds `needle`
// or the connection ends (or 10 s pass).
std::string read_until(LiveServer& server, int fd, std::string_view needle) {
  std::string got;
  bool ended = false;
  server.turn_until([&] {
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN)) ended = true;
    return ended || got.find(needle) != std::string::npos;
  });
  return got;
}

// The feed takes LIVE_CLIENT_LIMIT clients, refuses the next with 503, and
// takes one again once a client has gone; every client gets each event.
TEST(LiveFeed, TakesAtMostTheLimitAndAnotherOnceOneGoes) {
  LiveServer s;
  std::vector<int> clients;
  for (std::size_t i = 0; i < LIVE_CLIENT_LIMIT; ++i) {
    clients.push_back(open_events(s.port));
    EXPECT_NE(read_until(s, clients.back(), "retry: 2000\n\n").find("HTTP/1.1 200"),
              std::string::npos);
  }
  const int refused = open_events(s.port);
  EXPECT_NE(read_until(s, refused, "too many").find("HTTP/1.1 503"), std::string::npos);
  close(refused);

  live_publish(s.feed, "frame", "{\"a\":1}\n{\"b\":2}");
  for (const int fd : clients)
    EXPECT_NE(read_until(s, fd, "}\n\n").find("event: frame\ndata: {\"a\":1}\ndata: {\"b\":2}\n\n"),
              std::string::npos);

  // A client that left is found by the events (or idle checks) sent after
  // it went: the first write to it still succeeds.
  close(clients.back());
  clients.pop_back();
  s.turn_until([&] {
    live_publish(s.feed, "", "");
    return live_clients(s.feed) < LIVE_CLIENT_LIMIT;
  });
  EXPECT_EQ(live_clients(s.feed), LIVE_CLIENT_LIMIT - 1);
  clients.push_back(open_events(s.port));
  EXPECT_NE(read_until(s, clients.back(), "retry").find("HTTP/1.1 200"), std::string::npos);
  for (const int fd : clients) close(fd);
}

// A HEAD of the feed gets its headers and holds no place.
TEST(LiveFeed, HeadHoldsNoPlace) {
  LiveServer s;
  const int fd = connect_loopback(s.port);
  const std::string request = "HEAD /events HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_NE(read_until(s, fd, "\r\n\r\n").find("HTTP/1.1 200"), std::string::npos);
  s.turn_until([&] { return live_clients(s.feed) == 0; });
  EXPECT_EQ(live_clients(s.feed), 0u);
  close(fd);
}

// A client that stops reading is dropped once LIVE_BACKLOG_BYTES wait for
// it, while a client that reads gets every event.
TEST(LiveFeed, DropsAClientThatStopsReading) {
  LiveServer s;
  const int stalled = open_events(s.port);
  const int reader = open_events(s.port);
  read_until(s, stalled, "retry");
  read_until(s, reader, "retry");
  ASSERT_EQ(live_clients(s.feed), 2u);

  std::atomic<bool> stop = false;
  std::atomic<std::size_t> read_bytes = 0;
  std::thread reading([&] {
    char buf[65536];
    timeval limit{.tv_sec = 0, .tv_usec = 100000};
    setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (!stop) {
      const ssize_t n = recv(reader, buf, sizeof buf, 0);
      if (n > 0) read_bytes += static_cast<std::size_t>(n);
      if (n == 0) break;
    }
  });
  const std::string data(16 * 1024, 'x');
  std::size_t published = 0;
  // The stalled client's socket buffers take some first; 64 MiB is far more.
  while (live_clients(s.feed) == 2 && published < 64u * 1024 * 1024) {
    live_publish(s.feed, "frame", data);
    published += data.size();
    // Paced to the reader: it keeps up, the stalled client falls behind.
    s.turn_until([&] { return read_bytes + 256 * 1024 >= published; });
  }
  EXPECT_EQ(live_clients(s.feed), 1u);
  EXPECT_GE(published, LIVE_BACKLOG_BYTES);
  live_publish(s.feed, "last", "end");
  s.turn_until([&] { return read_bytes >= published; });
  stop = true;
  reading.join();
  EXPECT_GE(read_bytes, published);
  close(stalled);
  close(reader);
}

}  // namespace
