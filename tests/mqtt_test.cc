/*
 * Runs the real program between a scripted engine and an MQTT broker, and checks what arrives on
 * the events, status and station topics, how login and TLS trust are decided, and what a broker
 * outage does to the listings. Frames enter as AGWPE bytes from the fake engine; results are read
 * back through MQTT subscribers, a UDP sink and the program's console. Events are not retained, so
 * a reader of them has to subscribe before the frames flow, while status and station messages are
 * retained and can also be fetched afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/mqtt_broker.h"
#include "fixtures/process.h"
#include "fixtures/test_ca.h"
#include "fixtures/udp_sink.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The broker's address follows this text on the console, so tests match the prefix alone and need
// not know the port.
const std::string CONNECTED = "Connected to MQTT broker at ";

// The frames come a moment after the monitor request, when the broker
// connection (made at start, on loopback) is up.
FakeEngine engine_sending(const std::vector<MonitorFields>& beacons) {
  std::vector<uint8_t> bytes;
  for (const auto& fields : beacons) {
    auto frame = monitor_frame(fields);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  // The joined frames leave in one send, so their order in the vector is the order in which the
  // program meets them.
  return FakeEngine({{wait_request(), pause_ms(1000), send_chunk(bytes), hold()}});
}

// Waits with no condition on the output, so success means the process has ended; only then does
// p.term_signal hold the signal to compare.
bool reaped(Process& p, std::chrono::milliseconds timeout) {
  return pump_process(p, timeout);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MqttEvents, SameBytesAsTheDatagramsWithAndWithoutUdp) {
  MqttBroker broker;
  const std::vector<MonitorFields> frames = {
      beacon("N0CALL-9", "!4903.50N/07201.75W-Test beacon"),
      beacon("N0CALL-9", ">status text, no position"),
      beacon("N0CALL-7", ">another station \xff\xfe not UTF-8"),
  };
  for (const bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "with --uport" : "without --uport");
    MqttReader reader(broker.port, "t/one/events");
    UdpSink sink;
    FakeEngine engine = engine_sending(frames);
    std::vector<std::string> args =
        program_args(engine, {"--mqtt", broker.url(), "--mqtt-prefix", "t/one"});
    if (udp) args.insert(args.end(), {"--uport", std::to_string(sink.port)});
    Process p = start_process(args);
    StopAtEnd stop{p};
    // One status event comes ahead of the frame events, so three frames make four messages.
    ASSERT_TRUE(reader.wait([&](const auto& m) { return m.size() == 1 + frames.size(); }, 10s))
        << p.out << p.err;
    const json status = json::parse(reader.messages[0].payload);
    EXPECT_EQ(status["type"], "status");
    EXPECT_EQ(status["text"], "UDP client connected");
    for (const auto& m : reader.messages) {
      EXPECT_FALSE(m.retained);
      EXPECT_EQ(m.qos, 0);
    }
    // Without --uport the MQTT checks above are the whole round; the sink has no datagrams to
    // compare.
    if (!udp) continue;
    auto udp_status = receive_datagram(sink, 5s);
    ASSERT_TRUE(udp_status);
    EXPECT_EQ(json::parse(*udp_status).erase("timestamp"), json(status).erase("timestamp"));
    for (size_t i = 0; i < frames.size(); ++i) {
      auto datagram = receive_datagram(sink, 5s);
      ASSERT_TRUE(datagram) << i;
      // Message 0 is the status event, so frame i is message 1 + i. Payloads are compared as raw
      // strings, which makes key order, timestamp and the escaping of the non-UTF-8 frame count as
      // well.
      EXPECT_EQ(reader.messages[1 + i].payload, *datagram) << i;
    }
  }
}

// False for an empty list. A JSON object without "state" yields null and does not match, while a
// payload that is not JSON throws and fails the test.
bool has_state(const std::vector<MqttMessage>& messages, const std::string& state) {
  return std::any_of(messages.begin(), messages.end(), [&](const MqttMessage& m) {
    return json::parse(m.payload)["state"] == state;
  });
}

// A process ended by SIGKILL runs no more code, so its "offline" can only come from the broker, as
// the MQTT will left at connect time. SIGTERM must end the same way: the process dies of the
// signal itself, and the retained state still turns to "offline".
TEST(MqttStatus, RetainedOnlineThenOfflineOnKillAndOnTerm) {
  MqttBroker broker;
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    FakeEngine engine;
    Process p =
        start_process(program_args(engine, {"--mqtt", broker.url(), "--mqtt-prefix", "t/s"}));
    StopAtEnd stop{p};
    ASSERT_TRUE(wait_stdout(p, CONNECTED, 10s)) << p.out << p.err;
    MqttReader online(broker.port, "t/s/status");
    ASSERT_TRUE(online.wait([](const auto& m) { return has_state(m, "online"); }, 5s));
    // A broker clears the retain flag when it forwards to an existing subscriber, so only a fresh
    // subscription can show that the message was stored.
    auto last = retained_message(broker.port, "t/s/status", 5s);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->retained);
    EXPECT_EQ(last->qos, 1);
    const json state = json::parse(last->payload);
    EXPECT_EQ(state["state"], "online");
    EXPECT_EQ(state["version"], FRAMESCOUT_VERSION);
    EXPECT_TRUE(state["since"].is_number_integer());

    const auto killed_at = Clock::now();
    ::kill(p.pid, signal);
    ASSERT_TRUE(reaped(p, 5s));
    EXPECT_EQ(p.term_signal, signal);
    EXPECT_LT(Clock::now() - killed_at, 2s);
    // Forgets what was collected so far. In the second round that can include the "offline"
    // retained from the first, which would satisfy the next wait at once.
    online.messages.clear();
    EXPECT_TRUE(online.wait([](const auto& m) { return has_state(m, "offline"); }, 5s));
    auto offline = retained_message(broker.port, "t/s/status", 5s);
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->retained);
    EXPECT_EQ(json::parse(offline->payload)["state"], "offline");
  }
}

// Ten frames give eight messages: the repeat at the same place and the frame without a position
// publish nothing. N0CALL-9 publishes twice, so seven topics remain retained.
TEST(MqttStations, RetainedWithExpiryEachCallOneLevel) {
  MqttBroker broker;
  MqttReader live(broker.port, "t/st/stations/#");
  // 49 degrees 03.50 minutes is 49 + 3.5/60 = 49.058333, and 72 degrees 01.75 minutes west is
  // -72.029167. The moved beacon at 02.75 minutes gives -72.045833.
  const std::string at = "!4903.50N/07201.75W-";
  const std::vector<MonitorFields> frames = {
      beacon("N0CALL-9", at + "first"),
      beacon("N0CALL-9", at + "same place again"),
      beacon("N0CALL-9", ">no position"),
      beacon("N0CALL-9", "!4903.50N/07202.75W-moved"),
      beacon("EV/L+#", at + "slash plus hash"),
      beacon("PC%41", at + "percent"),
      // Invalid UTF-8 is escaped byte by byte, so different bytes never
      // share a topic.
      beacon("\xC3\x28X", at + "invalid UTF-8"),
      beacon("\xC3\xA9T", at + "valid UTF-8"),
      beacon("\xFF\xFE", at + "two invalid bytes"),
      beacon("\xFE\xFF", "!4904.50N/07201.75W-the same two the other way"),
  };
  FakeEngine engine = engine_sending(frames);
  Process p =
      start_process(program_args(engine, {"--mqtt", broker.url(), "--mqtt-prefix", "t/st"}));
  StopAtEnd stop{p};
  ASSERT_TRUE(live.wait([](const auto& m) { return m.size() >= 8; }, 10s)) << p.out << p.err;
  // Leaves time for a surplus message to arrive, so that the exact count below can catch it.
  live.read_for(300ms);

  // Slash, plus and hash have a meaning in MQTT topics and filters, so they are escaped. Percent
  // is escaped too: PC%41 becomes PC%2541 and cannot be mistaken for an escaped PCA. Bytes above
  // ASCII are escaped even in valid UTF-8, while the plain parenthesis after the stray C3 stays.
  const std::vector<std::string> topics = {
      "t/st/stations/N0CALL-9", "t/st/stations/N0CALL-9", "t/st/stations/EV%2FL%2B%23",
      "t/st/stations/PC%2541",  "t/st/stations/%C3(X",    "t/st/stations/%C3%A9T",
      "t/st/stations/%FF%FE",   "t/st/stations/%FE%FF",
  };
  ASSERT_EQ(live.messages.size(), topics.size());
  for (size_t i = 0; i < topics.size(); ++i) EXPECT_EQ(live.messages[i].topic, topics[i]);
  const json first = json::parse(live.messages[0].payload);
  // The 51 characters fix the key order and the digits as written, and stop before the last digits
  // of the longitude.
  EXPECT_EQ(live.messages[0].payload.substr(0, 51),
            R"({"latitude":49.05833333333333,"longitude":-72.02916)");
  EXPECT_TRUE(first["time"].is_number_integer());
  EXPECT_EQ(json::parse(live.messages[1].payload)["longitude"].get<double>(), -72.04583333333333);

  // A reader that comes later gets the last of each, retained, with the
  // expiry counting down from 24 h.
  MqttReader later(broker.port, "t/st/stations/#");
  ASSERT_TRUE(later.wait([](const auto& m) { return m.size() >= 7; }, 5s));
  for (const auto& m : later.messages) {
    SCOPED_TRACE(m.topic);
    EXPECT_TRUE(m.retained);
    EXPECT_EQ(m.qos, 1);
    ASSERT_TRUE(m.expiry_s);
    EXPECT_LE(*m.expiry_s, 86400u);
    // Leaves just under 100 seconds for the time a message has already spent in the broker.
    EXPECT_GT(*m.expiry_s, 86300u);
    // The prefix t/st and "stations" account for two slashes and the call for the third; an
    // unescaped EV/L+# would make four.
    EXPECT_EQ(std::count(m.topic.begin(), m.topic.end(), '/'), 3);
  }
}

TEST(MqttLogin, PasswordFromFileOrCredentialsAndNeverShown) {
  const std::string password = "s3cret word";
  MqttBroker broker({.user = "monitor", .password = password});
  const std::string right = broker.dir + "/right";
  const std::string wrong = broker.dir + "/wrong";
  // The file ends in a newline that is not part of the broker's password, so the login works only
  // if the program leaves it out.
  std::ofstream(right) << password << "\n";
  // Still contains "s3cret", so the search of the output at the end means something for the
  // refused login too.
  std::ofstream(wrong) << "not " << password << "\n";
  std::filesystem::create_directory(broker.dir + "/creds");
  std::ofstream(broker.dir + "/creds/mqtt-password") << password << "\n";
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> environment;
    bool connects;
  };
  const Case cases[] = {
      {"file", {"--mqtt-password-file", right}, {}, true},
      {"credentials", {}, {"CREDENTIALS_DIRECTORY=" + broker.dir + "/creds"}, true},
      {"wrong", {"--mqtt-password-file", wrong}, {}, false},
      {"none", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine;
    std::vector<std::string> args =
        program_args(engine, {"--mqtt", broker.url("monitor"), "--mqtt-prefix", "t/l"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    Process p = start_process(args, {.environment = c.environment});
    StopAtEnd stop{p};
    if (c.connects) {
      EXPECT_TRUE(wait_stdout(p, CONNECTED, 10s)) << p.out << p.err;
    } else {
      EXPECT_TRUE(wait_stderr(p, "Failed to connect to MQTT broker: refused", 10s)) << p.err;
      EXPECT_EQ(count_of(p.out, CONNECTED), 0u);
    }
    // Stopped before the search, so that it covers the output of the whole run, on both streams.
    stop_process(p);
    EXPECT_EQ(count_of(p.out + p.err, "s3cret"), 0u);
  }
}

TEST(MqttTls, TrustedCaConnectsUnknownCaRefused) {
  TestCa ca;
  TestCa other;
  MqttBroker broker({.cert_file = ca.cert_file, .key_file = ca.key_file});
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "unknown CA");
    FakeEngine engine;
    // SSL_CERT_FILE names the CA file OpenSSL trusts by default. The broker keeps its certificate
    // in both rounds; only the trusted CA changes.
    Process p =
        start_process(program_args(engine, {"--mqtt", broker.url(), "--mqtt-prefix", "t/tls"}),
                      {.environment = {"SSL_CERT_FILE=" + (trusted ? ca.ca_file : other.ca_file)}});
    StopAtEnd stop{p};
    if (trusted) {
      EXPECT_TRUE(wait_stdout(p, CONNECTED, 10s)) << p.out << p.err;
    } else {
      EXPECT_TRUE(wait_stderr(p, "Failed to connect to MQTT broker: ", 10s)) << p.err;
      // Keeps reading after the failure, so a connection made on a later try within this time
      // would be noticed.
      pump_process(p, 500ms);
      EXPECT_EQ(count_of(p.out, CONNECTED), 0u);
    }
  }
}

TEST(MqttOutage, ListingsGoOnDropsCountedLinkComesBack) {
  MqttBroker broker;
  // 140 frames at 50 ms last about 7 s, so frames still flow after the 2.5 s outage and can show
  // that events resume.
  constexpr int FRAMES = 140;
  constexpr int INTERVAL_MS = 50;
  EngineScript script = {wait_request(), pause_ms(500)};
  for (int i = 0; i < FRAMES; ++i) {
    script.push_back(send_chunk(monitor_frame(beacon("N0CALL-9", ">beacon " + std::to_string(i)))));
    script.push_back(pause_ms(INTERVAL_MS));
  }
  FakeEngine engine({script});
  Process p = start_process(program_args(engine, {"--mqtt", broker.url(), "--mqtt-prefix", "t/o"}));
  StopAtEnd stop{p};
  ASSERT_TRUE(wait_stdout(p, CONNECTED, 10s)) << p.out << p.err;
  ASSERT_TRUE(wait_stdout(p, ">beacon 5", 10s)) << p.out;

  // Every listing's arrival, while the broker goes away and comes back.
  std::vector<Clock::time_point> arrivals;
  // Adds one time per new listing; listings that come in one read get nearly the same time. The
  // first call also takes in those printed before the outage.
  auto seen = [&](const Process& q) {
    while (count_of(q.out, ">beacon ") > arrivals.size()) arrivals.push_back(Clock::now());
    return false;
  };
  // The broker goes and comes back on a thread of its own, so that the
  // listings are timed as they come.
  std::atomic<bool> restarted = false;
  std::thread outage([&] {
    broker.stop();
    std::this_thread::sleep_for(2500ms);
    broker.start();
    restarted = true;
  });
  const bool back = pump_process(p, 15s, [&](const Process& q) {
    seen(q);
    return restarted && count_of(q.out, "messages dropped while away") > 0;
  });
  // Joined ahead of the assertion, because a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the program.
  outage.join();
  ASSERT_TRUE(back) << p.out << p.err;
  // Subscribed after the reconnect, so the events it collects were published over the new
  // connection.
  MqttReader reader(broker.port, "t/o/#");
  EXPECT_TRUE(pump_process(p, 10s, [&](const Process& q) {
    seen(q);
    // All 140 listings must appear on the console, although some of their MQTT messages were
    // dropped.
    return arrivals.size() == static_cast<size_t>(FRAMES);
  }));
  EXPECT_TRUE(reader.wait([](const auto& m) { return on_topic(m, "t/o/events").size() >= 3; }, 5s))
      << read_file(broker.dir + "/mosquitto.log");
  EXPECT_EQ(count_of(p.err, "MQTT broker connection lost: "), 1u) << p.err;
  EXPECT_GE(count_of(p.out, "MQTT disconnected. Reconnecting in 1000 ms..."), 1u);

  std::chrono::milliseconds longest{0};
  for (size_t i = 1; i < arrivals.size(); ++i)
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    arrivals[i] - arrivals[i - 1]));
  std::cout << "longest gap between listings: " << longest.count() << " ms over " << arrivals.size()
            << " listings\n";
  // A frame path held by the broker would show as a gap of a second or
  // more (the first retry); the frames come every 50 ms.
  EXPECT_LT(longest, 400ms);
}

}  // namespace
