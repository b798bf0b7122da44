/*
 * Checks the URL and prefix parsers directly, then through parse_cli_args, where their errors must
 * end up in the command line's result. The URL and prefix tests run over tables of inputs, and the
 * failing text is printed with most checks to show which entry broke.
 */
#include "cli/mqtt_url.h"

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace {

TEST(MqttUrl, AcceptedShapes) {
  struct Case {
    std::string text;
    bool tls;
    std::string user, host;
    uint16_t port;
    std::string printed;
  };
  // The printed column always carries a port, even where the input has none, because mqtt_url_text
  // writes the default out. It also shows the final '/' dropped and the IPv6 brackets restored.
  const Case cases[] = {
      {"mqtt://broker.lan", false, "", "broker.lan", 1883, "mqtt://broker.lan:1883"},
      {"mqtt://broker.lan/", false, "", "broker.lan", 1883, "mqtt://broker.lan:1883"},
      {"mqtts://mon@broker.lan:8884", true, "mon", "broker.lan", 8884,
       "mqtts://mon@broker.lan:8884"},
      {"mqtts://10.0.0.2", true, "", "10.0.0.2", 8883, "mqtts://10.0.0.2:8883"},
      {"mqtt://[::1]:1884", false, "", "::1", 1884, "mqtt://[::1]:1884"},
      {"mqtt://a.b@c@127.0.0.1", false, "a.b@c", "127.0.0.1", 1883, ""},
  };
  for (const auto& c : cases) {
    auto url = parse_mqtt_url(c.text);
    // Such an entry must be refused, so its remaining columns are not compared.
    if (c.user.find('@') != std::string::npos) {
      EXPECT_FALSE(url) << c.text;  // '@' is not allowed in the user name
      continue;
    }
    // ASSERT leaves the test here on failure, since the lines below read the value through url->.
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->tls, c.tls) << c.text;
    EXPECT_EQ(url->user, c.user) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(mqtt_url_text(*url), c.printed) << c.text;
  }
}

TEST(MqttUrl, Rejections) {
  // Ports 0 and 65536 lie just outside the accepted range of 1 to 65535.
  const std::pair<std::string, std::string> cases[] = {
      {"http://broker", "scheme"},     {"broker:1883", "scheme"},
      {"mqtt://", "host is empty"},    {"mqtt://user:pw@broker", "password does not go in the URL"},
      {"mqtt://@broker", "user name"}, {"mqtt://broker:0", "port"},
      {"mqtt://broker:65536", "port"}, {"mqtt://broker:", "port"},
      {"mqtt://broker/topic", "path"}, {"mqtt://broker?x=1", "query"},
      {"mqtt://bro ker", "host"},      {"mqtt://[::1", "']'"},
      {"mqtt://[10.0.0.1]", "IPv6"},   {"mqtt://[::1]x", "port"},
  };
  for (const auto& [text, reason] : cases) {
    auto url = parse_mqtt_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_NE(url.error().find(reason), std::string::npos) << text << ": " << url.error();
    EXPECT_TRUE(url.error().starts_with("Invalid MQTT URL: ")) << url.error();
  }
}

// Comparing the result with a text holds only if the parse succeeded and gave that same text. The
// 1001-byte entry is one byte over the limit.
TEST(MqttPrefix, TopicTextWithoutWildcards) {
  EXPECT_EQ(parse_mqtt_prefix("framescout/shack"), "framescout/shack");
  EXPECT_EQ(parse_mqtt_prefix("a"), "a");
  for (const std::string& bad :
       std::vector<std::string>{"", "a/+/b", "a/#", "$SYS/x", "a/", std::string(1001, 'a')})
    EXPECT_FALSE(parse_mqtt_prefix(bad)) << bad;
}

TEST(MqttOptions, FillTheCliOrEndWithStatusTwo) {
  auto parsed =
      parse_cli_args({"framescout", "-i", "::1", "-p", "1", "--mqtt", "mqtts://mon@broker:8884",
                      "--mqtt-password-file", "/run/pw", "--mqtt-prefix", "fs/shack"});
  ASSERT_TRUE(parsed) << parsed.error().err;
  ASSERT_TRUE(parsed->mqtt);
  EXPECT_EQ(parsed->mqtt->user, "mon");
  EXPECT_EQ(parsed->mqtt_password_file, "/run/pw");
  EXPECT_EQ(parsed->mqtt_prefix, "fs/shack");

  // The MQTT options may be left out: parsing still succeeds, with no broker set.
  auto defaults = parse_cli_args({"framescout", "-i", "::1", "-p", "1"});
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->mqtt);
  EXPECT_EQ(defaults->mqtt_prefix, "");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--mqtt", "mqtt://u:secret@b"},
        std::vector<std::string>{"--mqtt", "tcp://b"},
        std::vector<std::string>{"--mqtt-prefix", "a/#"}}) {
    // The base arguments are the ones accepted above, so the refusal comes from the added MQTT
    // option.
    std::vector<std::string> all = {"framescout", "-i", "::1", "-p", "1"};
    all.insert(all.end(), args.begin(), args.end());
    auto rejected = parse_cli_args(all);
    ASSERT_FALSE(rejected) << args.back();
    EXPECT_EQ(rejected.error().status, 2);
    // "Invalid MQTT" begins both the URL and the prefix message, so one check serves all three
    // entries.
    EXPECT_NE(rejected.error().err.find("Invalid MQTT"), std::string::npos) << rejected.error().err;
  }
}

}  // namespace
