#include "outputs/http_serve.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "fixtures/capture.h"
#include "fixtures/metrics_fetch.h"

namespace {

// A handler that throws answers 500 and is told on the console; the server
// goes on answering.
TEST(HttpServe, FailingHandlerAnswers500AndGoesOn) {
  CapturedConsole captured;
  EventLoop loop;
  auto server =
      start_http_server(loop, captured.console, "127.0.0.1", 0, [](std::string_view path) {
        if (path == "/fail") throw std::runtime_error("no reply today");
        return HttpReply{.body = "fine\n"};
      });
  ASSERT_TRUE(server) << server.error();
  const uint16_t port = http_server_port(**server);
  const auto fetch = [&](const std::string& path) {
    auto got = std::async(std::launch::async, [port, path] { return http_get(port, path); });
    const int64_t deadline = loop_now_ms() + 10000;
    while (got.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           loop_now_ms() < deadline)
      loop_turn(loop, 50);
    return got.get();
  };
  auto failed = fetch("/fail");
  ASSERT_TRUE(failed && *failed);
  EXPECT_EQ((*failed)->status, 500);
  EXPECT_EQ((*failed)->body, "internal error\n");
  EXPECT_EQ(captured.err(), "HTTP server: a request failed: no reply today\n");

  auto fine = fetch("/ok");
  ASSERT_TRUE(fine && *fine);
  EXPECT_EQ((*fine)->status, 200);
  EXPECT_EQ((*fine)->body, "fine\n");
}

}  // namespace
