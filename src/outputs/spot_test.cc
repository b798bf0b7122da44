#include "outputs/spot.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/console.h"
#include "fixtures/capture.h"
#include "fixtures/http_server.h"
#include "fixtures/loopback.h"
#include "fixtures/spot_frames.h"
#include "frame/json_events.h"
#include "outputs/spot_queue.h"

namespace {

/// Runs `step` on a captured console and returns the lines it printed.
template <typename Step>
std::vector<std::string> captured_lines(Step step) {
  CapturedConsole captured;
  step(captured.console);
  return split_lines(captured.out());
}

/// Queues the frame's spot on a loop of its own and serves the loop until
/// its outcome is printed (at most 40 s); returns the lines printed.
std::vector<std::string> spot_lines(const Cli& cli, const MonitorFrame& frame,
                                    const StoredPosition* position = nullptr) {
  return captured_lines([&](Console& console) {
    EventLoop loop;
    auto queue = make_spot_queue(loop, console, cli, spot_url(cli));
    queue_spot(*queue, frame, position, unix_seconds_now());
    const int64_t deadline = loop_now_ms() + 40000;
    while (spots_unsent(queue->counts) > 0 && loop_now_ms() < deadline) loop_turn(loop, 1000);
  });
}

TEST(SpotStep, FilterLineEscapesQuoteAndBackslash) {
  EXPECT_EQ(filter_line({"A\"B", "C\\D", ""}),
            R"(Filter ["A\"B", "C\\D", ""] applied, not spotted)");
  EXPECT_EQ(filter_line({}), "Filter [] applied, not spotted");
}

TEST(PostSpot, SendsExactBodyWithContentTypeAndUserAgent) {
  TestHttpServer server;
  Cli cli = spot_cli(server.url());
  cli.my_call = "N0CALL";
  cli.my_lat = 45;
  MonitorFrame frame = ui_frame();
  // A body over 1 MB would make curl ask for "Expect: 100-continue".
  const std::string long_text = std::string(frame.text) + std::string(1100000, 'z');
  frame.text = long_text;
  const PositionTexts position{"49.05833333333333", "-72.02916666666667"};
  const StoredPosition stored{.latitude = 49.05833333333333, .longitude = -72.02916666666667};

  auto lines = spot_lines(cli, frame, &stored);
  ASSERT_EQ(lines.size(), 2u);
  const std::string sent_prefix = "sent to " + server.url() + " = ";
  ASSERT_EQ(lines[0].rfind(sent_prefix, 0), 0u) << lines[0];
  const std::string sent_body = lines[0].substr(sent_prefix.size());
  EXPECT_EQ(lines[1].rfind("res = response from " + server.url() + ": status 200, headers [", 0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find(R"("Content-Type: text/plain")"), std::string::npos) << lines[1];

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v1/spot");
  EXPECT_EQ(header_value(request, "Content-Type"), "application/json");
  EXPECT_EQ(header_value(request, "User-Agent"), "framescout/" FRAMESCOUT_VERSION);
  EXPECT_FALSE(header_value(request, "Expect"));
  EXPECT_FALSE(header_value(request, "Authorization"));
  EXPECT_EQ(request.body, sent_body);

  auto time = nlohmann::json::parse(request.body).at("time").get<int64_t>();
  EXPECT_LE(std::abs(time - unix_seconds_now()), 2);
  EXPECT_EQ(request.body, spot_report_json(cli, frame, position, time));
}

TEST(PostSpot, ErrorStatusIsAResponseAndNotRetried) {
  TestHttpServer server({.status = 500});
  auto lines = spot_lines(spot_cli(server.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("res = response from " + server.url() + ": status 500, ", 0), 0u)
      << lines[1];
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(PostSpot, RedirectsAreFollowedToHttpOnly) {
  TestHttpServer target;
  TestHttpServer redirecting(
      {.behaviour = HttpBehaviour::REDIRECT, .redirect_to = target.url("/final")});
  auto lines = spot_lines(spot_cli(redirecting.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("res = response from " + target.url("/final") + ": status 200", 0), 0u)
      << lines[1];
  EXPECT_EQ(target.requests().size(), 1u);

  TestHttpServer to_file(
      {.behaviour = HttpBehaviour::REDIRECT, .redirect_to = "file:///etc/passwd"});
  lines = spot_lines(spot_cli(to_file.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("res = failed: redirect refused, url ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("cause: redirect to file:///etc/passwd not allowed"), std::string::npos)
      << lines[1];
}

// Credentials in the URL go to its own host only: a redirect to another
// port does not carry them, and neither line shows them, nor the query or
// fragment.
TEST(PostSpot, CredentialsStayWithTheirHostAndOffTheConsole) {
  TestHttpServer target;
  TestHttpServer redirecting({.behaviour = HttpBehaviour::REDIRECT,
                              .redirect_to = target.url("/final"),
                              .redirect_status = 307});
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(redirecting.port()) +
                          "/api/v1/spot?token=tok#frag";
  auto lines = spot_lines(spot_cli(url), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0].rfind(
          "sent to http://127.0.0.1:" + std::to_string(redirecting.port()) + "/api/v1/spot = {", 0),
      0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("res = response from " + target.url("/final") + ": status 200", 0), 0u)
      << lines[1];
  for (const auto& line : lines)
    for (const char* secret : {"user", "secret", "tok", "frag"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;

  auto asked = redirecting.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(header_value(asked[0], "Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  auto followed = target.requests();
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].method, "POST");
  EXPECT_FALSE(header_value(followed[0], "Authorization"));
}

// The bundle is parsed once and then served from memory, until its file
// changes or the store is a day old.
TEST(TrustStore, LoadedOnceAndAgainWhenTheBundleChangesOrAges) {
  char dir[] = "/tmp/framescout-trust-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string bundle = std::string(dir) + "/bundle.pem";
  std::fclose(std::fopen(bundle.c_str(), "w"));
  const char* before = std::getenv("SSL_CERT_FILE");
  const std::string saved = before ? before : "";
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);

  TrustStore trust;
  const std::time_t t0 = 1700000000;
  X509_STORE* first = current_trust_store(trust, t0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(trust.bundle_path, bundle);
  EXPECT_EQ(current_trust_store(trust, t0 + 3600), first);
  EXPECT_EQ(trust.loaded_at, t0);

  // A new modification time (one second on, so that any clock resolution
  // sees it).
  timespec times[2] = {{0, UTIME_OMIT}, {trust.bundle_mtime + 1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, bundle.c_str(), times, 0), 0);
  X509_STORE* second = current_trust_store(trust, t0 + 3601);
  EXPECT_NE(second, first);
  EXPECT_EQ(trust.loaded_at, t0 + 3601);
  EXPECT_EQ(current_trust_store(trust, t0 + 3602), second);

  EXPECT_NE(current_trust_store(trust, t0 + 3601 + TRUST_STORE_MAX_AGE_S), second);
  EXPECT_EQ(trust.loaded_at, t0 + 3601 + TRUST_STORE_MAX_AGE_S);

  if (before) {
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
  std::remove(bundle.c_str());
  ::rmdir(dir);
}

/// A TCP port on 127.0.0.1 that is bound but not listening, so connecting is
/// refused; closed on destruction.
struct RefusingPort {
  RefusingPort() : fd(bind_loopback(SOCK_STREAM)), port(bound_port(fd)) {}
  ~RefusingPort() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

TEST(PostSpot, FailuresAreReportedOnOneLine) {
  TestHttpServer tls_server({.tls = true});
  RefusingPort refusing;
  struct Case {
    std::string url;
    std::string kind;
  };
  const Case cases[] = {
      {"not a url", "invalid URL"},
      {"127.0.0.1/api/v1/spot", "invalid URL"},
      {"file:///etc/passwd", "unsupported scheme"},
      {"ftp://127.0.0.1/", "unsupported scheme"},
      {"http://127.0.0.1:" + std::to_string(refusing.port) + "/", "connect"},
      // Self-signed: refused because the certificate is verified.
      {tls_server.url(), "TLS"},
  };
  for (const auto& c : cases) {
    auto lines = spot_lines(spot_cli(c.url), ui_frame());
    ASSERT_EQ(lines.size(), 2u) << c.url;
    EXPECT_EQ(lines[0].rfind("sent to " + c.url + " = {\"comment\":", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("res = failed: " + c.kind + ", url ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", cause: "), std::string::npos) << lines[1];
  }
  EXPECT_TRUE(tls_server.requests().empty());
}

TEST(PostSpot, RemoteHeadersAreBoundedAndEscaped) {
  TestHttpServer server({.behaviour = HttpBehaviour::HUGE_HEADERS});
  auto lines = spot_lines(spot_cli(server.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  const std::string& res = lines[1];
  EXPECT_EQ(res.rfind("res = response from " + server.url() + ": status 200, headers [", 0), 0u)
      << res.substr(0, 300);
  EXPECT_LT(res.size(), 10000u);
  EXPECT_EQ(res.find('\x1b'), std::string::npos);
  EXPECT_NE(res.find(R"("X-Evil: a\x1b[31mred")"), std::string::npos) << res.substr(0, 300);
  EXPECT_EQ(res.substr(res.size() - 6), ", ...]");
}

TEST(PostSpot, BodyIsNotRead) {
  // The body never ends: only stopping at the head gives a response here
  // instead of a time-out.
  TestHttpServer server({.behaviour = HttpBehaviour::ENDLESS_BODY, .status = 201});
  auto lines = spot_lines(spot_cli(server.url()), ui_frame());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("res = response from " + server.url() + ": status 201, ", 0), 0u)
      << lines[1];
}

}  // namespace
