// Spots to HTTPS servers whose certificates come from a test CA that only the
// program under test trusts, through SSL_CERT_FILE in its environment.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/direwolf.h"
#include "fixtures/fake_engine.h"
#include "fixtures/http_server.h"
#include "fixtures/process.h"
#include "fixtures/test_ca.h"

namespace {

using namespace std::chrono_literals;

/// An engine that sends `count` UI beacons from N0CALL-9 on its first
/// connection and then holds it.
FakeEngine engine_with_beacons(int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    MonitorFields fields;
    fields.info = ">beacon " + std::to_string(i);
    auto frame = monitor_frame(fields);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return FakeEngine({{wait_request(), send_chunk(bytes), hold()}});
}

/// The program spotting to `url`, trusting `ca` (when given) and nothing
/// else beyond the system's store.
Process start_spotting(const FakeEngine& engine, const std::string& url, const TestCa* ca) {
  ProcessOptions options;
  if (ca) options.environment = {"SSL_CERT_FILE=" + ca->ca_file};
  return start_process({framescout_binary(), "--ip", "127.0.0.1", "--port", engine.port_text(),
                        "--heardmap", "--heardmap-alt", url},
                       options);
}

HttpServerOptions served_by(const TestCa& ca, HttpServerOptions options = {}) {
  options.tls = true;
  options.cert_file = ca.cert_file;
  options.key_file = ca.key_file;
  return options;
}

// An https spot is never sent on over plain http: the 307 (which would post
// the body again in clear text) is refused and named; the same redirect to
// https is followed; credentials never reach the console.
TEST(HttpsSpots, RedirectsStayOnHttpsAndCredentialsStayHidden) {
  TestCa ca;
  TestHttpServer plain;
  TestHttpServer secure_target(served_by(ca));
  TestHttpServer to_plain(served_by(ca, {.behaviour = HttpBehaviour::REDIRECT,
                                         .redirect_to = plain.url("/clear"),
                                         .redirect_status = 307}));
  TestHttpServer to_secure(served_by(ca, {.behaviour = HttpBehaviour::REDIRECT,
                                          .redirect_to = secure_target.url("/final"),
                                          .redirect_status = 307}));

  {
    FakeEngine engine = engine_with_beacons(1);
    Process p = start_spotting(engine, to_plain.url(), &ca);
    ASSERT_TRUE(wait_stdout(p, "res = ", 10s)) << p.out << p.err;
    pump_process(p, 100ms);
    EXPECT_NE(p.out.find("res = failed: redirect refused, url "), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("cause: redirect to " + plain.url("/clear") + " not allowed"),
              std::string::npos)
        << p.out;
    EXPECT_EQ(to_plain.requests().size(), 1u);
    EXPECT_TRUE(plain.requests().empty());
    stop_process(p);
  }
  {
    const std::string url =
        "https://user:secret@127.0.0.1:" + std::to_string(to_secure.port()) + "/api/v1/spot";
    FakeEngine engine = engine_with_beacons(1);
    Process p = start_spotting(engine, url, &ca);
    ASSERT_TRUE(wait_stdout(p, "res = ", 10s)) << p.out << p.err;
    pump_process(p, 100ms);
    EXPECT_NE(p.out.find("res = response from " + secure_target.url("/final") + ": status 200"),
              std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("sent to https://127.0.0.1:"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("secret"), std::string::npos) << p.out;
    auto followed = secure_target.requests();
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].method, "POST");
    EXPECT_FALSE(header_value(followed[0], "Authorization"));
    stop_process(p);
  }
}

// The certificates are parsed once per run, yet every spot has its own
// connection and a verified handshake; without the test CA the same server
// is refused.
TEST(HttpsSpots, EverySpotHasItsOwnVerifiedConnection) {
  TestCa ca;
  TestHttpServer server(served_by(ca));
  constexpr int SPOTS = 200;
  {
    FakeEngine engine = engine_with_beacons(SPOTS);
    Process p = start_spotting(engine, server.url(), &ca);
    ASSERT_TRUE(wait_stdout(p, "res = ", 120s, SPOTS)) << p.out.substr(0, 2000) << p.err;
    EXPECT_EQ(count_of(p.out, "res = response from " + server.url() + ": status 200"),
              static_cast<size_t>(SPOTS))
        << p.out.substr(0, 2000);
    stop_process(p);
  }
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(SPOTS));
  // A handshake for every spot: no connection was kept for the next one.
  EXPECT_EQ(server.tls_handshakes(), static_cast<size_t>(SPOTS));

  FakeEngine engine = engine_with_beacons(1);
  Process p = start_spotting(engine, server.url(), nullptr);
  ASSERT_TRUE(wait_stdout(p, "res = ", 10s)) << p.out << p.err;
  EXPECT_NE(p.out.find("res = failed: TLS, url " + server.url()), std::string::npos) << p.out;
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(SPOTS));
  stop_process(p);
}

// A spot URL read from a file stays off the command line, and its
// credentials, query and fragment stay off the console: the lines show
// scheme, host, port and path only, while the request carries all of it.
TEST(SpotUrlFile, TheUrlStaysOffTheCommandLineAndItsSecretsOffTheConsole) {
  TestHttpServer server;
  HarnessTempDir dir;
  const std::string file = dir.path + "/heardmap-alt";
  const std::string url = "http://alice:PW@127.0.0.1:" + std::to_string(server.port()) +
                          "/api/v1/spot?token=SECRETQ#SECRETF";
  std::ofstream(file) << url << "\n";
  FakeEngine engine = engine_with_beacons(1);
  for (const bool by_option : {true, false}) {
    std::vector<std::string> args = {framescout_binary(), "--ip",      "127.0.0.1", "--port",
                                     engine.port_text(),  "--heardmap"};
    ProcessOptions options;
    if (by_option) {
      args.insert(args.end(), {"--heardmap-alt-file", file});
    } else {
      options.environment = {"CREDENTIALS_DIRECTORY=" + dir.path};
    }
    Process p = start_process(args, options);
    StopAtEnd stop{p};
    ASSERT_TRUE(wait_stdout(p, "res = ", 10s)) << p.out << p.err;
    EXPECT_NE(p.out.find("sent to " + server.url() + " = {"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("res = response from " + server.url() + ": status 200"), std::string::npos)
        << p.out;
    for (const char* secret : {"alice", "PW", "SECRETQ", "SECRETF"})
      EXPECT_EQ(p.out.find(secret), std::string::npos) << p.out;
    std::ifstream cmdline("/proc/" + std::to_string(p.pid) + "/cmdline");
    const std::string argv_text(std::istreambuf_iterator<char>(cmdline), {});
    EXPECT_EQ(argv_text.find("SECRET"), std::string::npos);
    stop_process(p);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(header_value(requests[0], "Authorization"), "Basic YWxpY2U6UFc=");
}

}  // namespace
