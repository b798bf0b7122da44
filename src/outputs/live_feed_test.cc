#include "outputs/live_feed.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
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

// A server whose every path is the live feed. Its idle time-out is longer
// than any wait here, so a connection seen closed was closed by the feed.
struct LiveServer {
  CapturedConsole captured;
  EventLoop loop;
  LiveFeed feed;
  std::vector<std::shared_ptr<HttpStream>> streams;  ///< every one handed out
  HttpServerPtr server;
  uint16_t port = 0;

  LiveServer() {
    auto started = start_http_server(
        loop, captured.console, "127.0.0.1", 0,
        [this](auto) {
          auto stream = live_join(feed);
          if (!stream) return HttpReply{.status = 503, .body = "too many live clients\n"};
          streams.push_back(stream);
          return HttpReply{.content_type = "text/event-stream", .stream = std::move(stream)};
        },
        HttpLimits{.idle_timeout_s = 60});
    if (!started) throw std::runtime_error(started.error());
    server = std::move(*started);
    port = http_server_port(*server);
    // As in a run, where the feed is the pre-sleep step of its sink.
    loop_before_sleep(loop, [this] { live_wake(feed); });
  }
  ~LiveServer() { server.reset(); }

  template <typename Done>
  void turn_until(Done done) {
    const int64_t deadline = loop_now_ms() + 10000;
    while (!done() && loop_now_ms() < deadline) loop_turn(loop, 10);
  }
};

// Opens /events, with a receive buffer of `receive_bytes` when that is set;
// the connection, or -1.
int open_events(uint16_t port, int receive_bytes = 0) {
  int fd = -1;
  if (receive_bytes == 0) {
    fd = connect_loopback(port);
  } else {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_bytes, sizeof receive_bytes);
    sockaddr_in address{
        .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
  }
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

  // A client that leaves while its stream waits frees its place at once,
  // with nothing sent to it to find that out.
  close(clients.back());
  clients.pop_back();
  s.turn_until([&] { return live_clients(s.feed) < LIVE_CLIENT_LIMIT; });
  EXPECT_EQ(live_clients(s.feed), LIVE_CLIENT_LIMIT - 1);
  clients.push_back(open_events(s.port));
  EXPECT_NE(read_until(s, clients.back(), "retry").find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(live_clients(s.feed), LIVE_CLIENT_LIMIT);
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
// it, and its connection closed then, while a client that reads gets every
// event.
TEST(LiveFeed, DropsAClientThatStopsReading) {
  LiveServer s;
  // A small receive buffer, so that the server's writes to it block well
  // before it is dropped.
  const int stalled = open_events(s.port, 4096);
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
  // Its connection is closed although the writes to it are stuck.
  s.turn_until([&] { return s.streams[0]->closed; });
  EXPECT_TRUE(s.streams[0]->closed);
  live_publish(s.feed, "last", "end");
  s.turn_until([&] { return read_bytes >= published; });
  stop = true;
  reading.join();
  EXPECT_GE(read_bytes, published);
  close(stalled);
  close(reader);
}

}  // namespace
