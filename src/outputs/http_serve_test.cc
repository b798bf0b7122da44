#include "outputs/http_serve.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/capture.h"
#include "fixtures/loopback.h"
#include "fixtures/metrics_fetch.h"

namespace {

// Turns `loop` until `done` holds, for at most 10 s.
template <typename Done>
void turn_until(EventLoop& loop, Done done) {
  const int64_t deadline = loop_now_ms() + 10000;
  while (!done() && loop_now_ms() < deadline) loop_turn(loop, 20);
}

// Runs `work` on another thread while `loop` serves, and gives its result.
template <typename Work>
auto served(EventLoop& loop, Work work) {
  auto got = std::async(std::launch::async, std::move(work));
  turn_until(loop,
             [&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return got.get();
}

// Sends `request` raw on a new connection and reads the answer until the
// server closes it or 3 s pass.
std::string exchange(uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "no connection";
  timeval limit{.tv_sec = 3, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer;
}

struct ServedFixture {
  CapturedConsole captured;
  EventLoop loop;
  HttpServerPtr server;
  uint16_t port = 0;

  explicit ServedFixture(HttpHandler handler, HttpLimits limits = {}) {
    auto started =
        start_http_server(loop, captured.console, "127.0.0.1", 0, std::move(handler), limits);
    if (!started) throw std::runtime_error(started.error());
    server = std::move(*started);
    port = http_server_port(*server);
  }
};

// A handler that throws answers 500 and is told on the console; the server
// goes on answering.
TEST(HttpServe, FailingHandlerAnswers500AndGoesOn) {
  ServedFixture f([](std::string_view path) {
    if (path == "/fail") throw std::runtime_error("no reply today");
    return HttpReply{.body = "fine\n"};
  });
  auto failed = served(f.loop, [&] { return http_get(f.port, "/fail"); });
  ASSERT_TRUE(failed && *failed);
  EXPECT_EQ((*failed)->status, 500);
  EXPECT_EQ((*failed)->body, "internal error\n");
  EXPECT_EQ(f.captured.err(), "HTTP server: a request failed: no reply today\n");

  auto fine = served(f.loop, [&] { return http_get(f.port, "/ok"); });
  ASSERT_TRUE(fine && *fine);
  EXPECT_EQ((*fine)->status, 200);
  EXPECT_EQ((*fine)->body, "fine\n");
}

// Only a GET or HEAD without a body reaches the handler: anything else is
// refused before it, and the server goes on answering.
TEST(HttpServe, RefusesOtherMethodsAndBodies) {
  int handled = 0;
  ServedFixture f([&](std::string_view) {
    ++handled;
    return HttpReply{.body = "fine\n"};
  });
  struct Case {
    std::string request;
    std::string status_line;
  };
  const std::vector<Case> cases = {
      {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
      {"DELETE /heard.json HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405"},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 413"},
      {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    const std::string answer = served(f.loop, [&] { return exchange(f.port, c.request); });
    EXPECT_EQ(answer.substr(0, c.status_line.size()), c.status_line) << c.request << answer;
  }
  EXPECT_EQ(handled, 1);
}

// Connections left idle fill every place; once the time-out closes them the
// server accepts again.
TEST(HttpServe, IdleConnectionsAreClosedAndTheServerAcceptsAgain) {
  ServedFixture f([](std::string_view) { return HttpReply{.body = "fine\n"}; },
                  HttpLimits{.idle_timeout_s = 1});
  std::vector<int> idle;
  for (unsigned i = 0; i < HTTP_CONNECTION_LIMIT + 4; ++i) idle.push_back(connect_loopback(f.port));
  // Past the time-out, every one of them has been closed by the server.
  const int64_t past = loop_now_ms() + 2500;
  turn_until(f.loop, [&] { return loop_now_ms() >= past; });
  auto fine = served(f.loop, [&] { return http_get(f.port, "/metrics"); });
  ASSERT_TRUE(fine && *fine);
  EXPECT_EQ((*fine)->status, 200);
  for (const int fd : idle) {
    char c = 0;
    EXPECT_LE(served(f.loop, [&] { return read(fd, &c, 1); }), 0);
    close(fd);
  }
}

// A streamed body is pulled piece by piece, waits for a wake when its pull
// has nothing yet, and goes gzip-compressed to a client that takes it.
TEST(HttpServe, StreamsPullsWaitsAndCompresses) {
  auto stream = std::make_shared<HttpStream>();
  int pieces = 0;
  bool held = true;
  stream->pull = [&](std::string& out) {
    if (pieces == 3 && held) return HttpPull::more;
    out += "piece " + std::to_string(pieces++) + "\n";
    return pieces == 6 ? HttpPull::end : HttpPull::more;
  };
  ServedFixture f(
      [&](std::string_view) { return HttpReply{.stream = stream, .compressible = true}; });
  auto got = std::async(std::launch::async, [&] {
    httplib::Client client("127.0.0.1", f.port);
    client.set_decompress(true);
    client.set_read_timeout(5);
    return client.Get("/s", {{"Accept-Encoding", "gzip"}});
  });
  turn_until(f.loop, [&] { return pieces == 3; });
  // Held: the connection waits, the pull is not called again until woken.
  for (int i = 0; i < 5; ++i) loop_turn(f.loop, 20);
  EXPECT_EQ(pieces, 3);
  held = false;
  http_stream_wake(*stream);
  turn_until(f.loop,
             [&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  auto result = got.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(result->body, "piece 0\npiece 1\npiece 2\npiece 3\npiece 4\npiece 5\n");
  turn_until(f.loop, [&] { return stream->closed; });
  EXPECT_TRUE(stream->closed);
}

}  // namespace
