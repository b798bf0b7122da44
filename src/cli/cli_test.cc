#include "cli/cli.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const std::string PORT_MESSAGE_TAIL = ". Port must be between 1 and 65535.";

std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/framescout");
  return args;
}

std::vector<std::string> required_and(std::vector<std::string> more) {
  std::vector<std::string> args = {"--ip", "127.0.0.1", "--port", "8000"};
  args.insert(args.end(), more.begin(), more.end());
  return with_program(args);
}

Cli accepted(const std::vector<std::string>& args) {
  auto parsed = parse_cli_args(args);
  if (!parsed) {
    ADD_FAILURE() << "rejected: " << parsed.error().err;
    return Cli{};
  }
  return *parsed;
}

TEST(ValueChecks, PortAndChannel) {
  struct Case {
    std::string text;
    std::optional<unsigned> port;
    std::optional<unsigned> channel;
  };
  const Case cases[] = {
      {"8000", 8000, std::nullopt},
      {"+8000", 8000, std::nullopt},
      {"08000", 8000, std::nullopt},
      {"1", 1, 1},
      {"65535", 65535, std::nullopt},
      {"0", std::nullopt, 0},
      {"255", 255, 255},
      {"256", 256, std::nullopt},
      {"65536", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto port = parse_port(c.text);
    if (c.port) {
      EXPECT_EQ(port, *c.port) << c.text;
    } else {
      EXPECT_EQ(port.error(), "Invalid port number: " + c.text + PORT_MESSAGE_TAIL) << c.text;
    }
    auto channel = parse_channel(c.text);
    if (c.channel) {
      EXPECT_EQ(channel, *c.channel) << c.text;
    } else {
      EXPECT_EQ(channel.error(),
                "Invalid channel: " + c.text + ". Channel must be between 0 and 255.")
          << c.text;
    }
  }
}

TEST(ValueChecks, FrequencyIsDecimalUpTo32Bits) {
  EXPECT_EQ(parse_freq("0"), 0u);
  EXPECT_EQ(parse_freq("+14105000"), 14105000u);
  EXPECT_EQ(parse_freq("4294967295"), 4294967295u);
  for (const char* bad : {"4294967296", "-1", "0x10", "1e6", "", "14.1"})
    EXPECT_FALSE(parse_freq(bad).has_value()) << bad;
}

TEST(ValueChecks, AddressLiteralsInStandardForm) {
  const std::pair<std::string, std::string> good[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"::1.2.3.4", "::102:304"},
  };
  for (const auto& [text, normal] : good) EXPECT_EQ(parse_ip(text), normal) << text;
  for (const char* bad : {"localhost", "[::1]", "127.0.0.1:8000", "::1%lo", "1.2.3", "01.2.3.4",
                          "256.1.1.1", " 127.0.0.1", ""})
    EXPECT_FALSE(parse_ip(bad).has_value()) << bad;
}

TEST(ValueChecks, ListenAddressesAreLiteralsWithPort) {
  const std::tuple<std::string, std::string, uint16_t> good[] = {
      {"9750", "127.0.0.1", 9750},
      {"0.0.0.0:80", "0.0.0.0", 80},
      {"[::1]:9750", "::1", 9750},
      {"[0:0:0:0:0:0:0:1]:+1", "::1", 1},
  };
  for (const auto& [text, ip, port] : good) {
    auto address = parse_listen_address(text);
    ASSERT_TRUE(address.has_value()) << text;
    EXPECT_EQ(address->ip, ip) << text;
    EXPECT_EQ(address->port, port) << text;
  }
  for (const char* bad : {"", ":9750", "localhost:9750", "::1:9750", "[127.0.0.1]:80",
                          "127.0.0.1:0", "127.0.0.1:", "127.0.0.1:65536", "[::1]", "0"})
    EXPECT_FALSE(parse_listen_address(bad).has_value()) << bad;
}

TEST(ValueChecks, MinutesAreNonNegativeDecimals) {
  const std::pair<std::string, double> good[] = {
      {"30", 30}, {"0", 0}, {"0.05", 0.05}, {"1e6", 1e6}};
  for (const auto& [text, value] : good) EXPECT_EQ(parse_minutes(text), value) << text;
  for (const char* bad : {"", "-1", "-0", "inf", "nan", "1e7", "5m", "0x10"})
    EXPECT_FALSE(parse_minutes(bad).has_value()) << bad;
}

TEST(ValueChecks, CoordinateTextShapes) {
  const std::pair<std::string, double> good[] = {
      {"-45.5", -45.5}, {"500", 500},     {"+1.", 1},   {".5", 0.5},
      {"1e3", 1000},    {"1.5E-1", 0.15}, {"-0", -0.0}, {"1e400", INFINITY},
  };
  for (const auto& [text, value] : good) EXPECT_EQ(parse_coordinate(text), value) << text;
  for (const char* word : {"inf", "INF", "-Infinity", "infinity"})
    EXPECT_TRUE(std::isinf(parse_coordinate(word).value())) << word;
  EXPECT_TRUE(std::isnan(parse_coordinate("NaN").value()));
  for (const char* bad : {"", ".", "-", "e5", "1e", "1e+", "0x1p3", "nan(1)", " 1", "1 ", "1.2.3",
                          "infin", "1,5", "--1"})
    EXPECT_FALSE(parse_coordinate(bad).has_value()) << bad;
}

TEST(ParseCli, ArgumentsMustBeUtf8) {
  EXPECT_EQ(accepted(required_and({"-s", "N0CALL \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1"})).my_call,
            "N0CALL \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1");
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\x80", "ab\xE2\x82"}) {
    auto parsed = parse_cli_args(required_and({"-s", bad}));
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().err.find("Argument 6 is not valid UTF-8\n"), 0u) << bad;
  }
}

TEST(ParseCli, OnlyRequiredGivesDefaults) {
  Cli cli = accepted(required_and({}));
  EXPECT_EQ(cli.ip, "127.0.0.1");
  EXPECT_EQ(cli.port, 8000);
  EXPECT_EQ(cli.channels, std::vector<uint8_t>{0});
  EXPECT_FALSE(cli.debug);
  EXPECT_FALSE(cli.ui_only);
  EXPECT_FALSE(cli.utf8);
  EXPECT_EQ(cli.uip, "127.0.0.1");
  EXPECT_EQ(cli.uport, 55555);
  EXPECT_FALSE(cli.my_call);
  EXPECT_FALSE(cli.heardmap);
  EXPECT_FALSE(cli.heardmap_alt);
  EXPECT_EQ(cli.freqs, std::vector<uint32_t>{14105000});
  EXPECT_FALSE(cli.my_lat);
  EXPECT_FALSE(cli.my_lon);
  EXPECT_TRUE(cli.filter.empty());
  EXPECT_FALSE(cli.metrics_ip);
  EXPECT_EQ(cli.quiet_minutes, 30);
}

TEST(ParseCli, HealthOptions) {
  Cli cli = accepted(required_and({"--metrics=[::1]:9750", "--quiet-warning", "0.5"}));
  EXPECT_EQ(cli.metrics_ip, "::1");
  EXPECT_EQ(cli.metrics_port, 9750);
  EXPECT_EQ(cli.quiet_minutes, 0.5);
  EXPECT_EQ(accepted(required_and({"--metrics", "9100"})).metrics_ip, "127.0.0.1");
}

TEST(ParseCli, EveryOptionShortForm) {
  Cli cli = accepted(with_program({"-i",
                                   "::1",
                                   "-p",
                                   "+8001",
                                   "-c",
                                   "255",
                                   "-d",
                                   "-u",
                                   "-b",
                                   "0:0::2",
                                   "-k",
                                   "08002",
                                   "-s",
                                   "N0CALL",
                                   "-o",
                                   "-O",
                                   "https://h.example/x",
                                   "-f",
                                   "7",
                                   "-y",
                                   "-45.5",
                                   "-x",
                                   "-93.25",
                                   "-t",
                                   "A"}));
  EXPECT_EQ(cli.ip, "::1");
  EXPECT_EQ(cli.port, 8001);
  EXPECT_EQ(cli.channels, std::vector<uint8_t>{255});
  EXPECT_TRUE(cli.debug);
  EXPECT_TRUE(cli.ui_only);
  EXPECT_EQ(cli.uip, "::2");
  EXPECT_EQ(cli.uport, 8002);
  EXPECT_EQ(cli.my_call, "N0CALL");
  EXPECT_TRUE(cli.heardmap);
  EXPECT_EQ(cli.heardmap_alt, "https://h.example/x");
  EXPECT_EQ(cli.freqs, std::vector<uint32_t>{7});
  EXPECT_EQ(cli.my_lat, -45.5);
  EXPECT_EQ(cli.my_lon, -93.25);
  EXPECT_EQ(cli.filter, std::vector<std::string>{"A"});
}

TEST(ParseCli, AttachedValuesAndFlagClusters) {
  Cli cli = accepted(with_program({"--ip=10.0.0.1", "-p8000", "-duc3", "--my-call=", "--uport=1",
                                   "-y=-1.5", "--my-lon=-2", "-tA,B"}));
  EXPECT_EQ(cli.ip, "10.0.0.1");
  EXPECT_EQ(cli.port, 8000);
  EXPECT_TRUE(cli.debug);
  EXPECT_TRUE(cli.ui_only);
  EXPECT_EQ(cli.channels, std::vector<uint8_t>{3});
  EXPECT_EQ(cli.my_call, "");
  EXPECT_EQ(cli.uport, 1);
  EXPECT_EQ(cli.my_lat, -1.5);
  EXPECT_EQ(cli.my_lon, -2);
  EXPECT_EQ(cli.filter, (std::vector<std::string>{"A", "B"}));
}

TEST(ParseCli, FilterCollectsAllOccurrencesSplitAtCommas) {
  using Texts = std::vector<std::string>;
  const std::pair<std::vector<std::string>, Texts> cases[] = {
      {{"-t", "A,B", "-t", "C"}, {"A", "B", "C"}},
      {{"--filter", "A", "B"}, {"A", "B"}},
      {{"-t", "A, B"}, {"A", " B"}},
      {{"-t", "A,,B,"}, {"A", "", "B", ""}},
      {{"-t", "[X,Y]"}, {"[X", "Y]"}},
      {{"-t", "A", "-d", "-t", "B", "C", "-u"}, {"A", "B", "C"}},
      {{"--filter=A", "B"}, {"A", "B"}},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(accepted(required_and(args)).filter, expected) << args[1];
  }
}

TEST(ParseCli, KissSources) {
  Cli tcp = accepted(required_and({"--kiss", "-c", "15"}));
  EXPECT_TRUE(tcp.kiss);
  EXPECT_EQ(tcp.channels, std::vector<uint8_t>{15});
  EXPECT_FALSE(tcp.serial);

  // A serial TNC needs no engine address.
  Cli serial = accepted(with_program({"--serial", "/dev/ttyUSB0", "--baud", "115200", "-a"}));
  EXPECT_EQ(serial.serial, "/dev/ttyUSB0");
  EXPECT_EQ(serial.baud, 115200u);
  EXPECT_TRUE(serial.all_positions);
  EXPECT_FALSE(serial.kiss);
  EXPECT_EQ(accepted(with_program({"--serial=/dev/rfcomm0"})).baud, 9600u);

  // An AGWPE channel above the KISS ports is still fine.
  EXPECT_EQ(accepted(required_and({"-c", "255"})).channels, std::vector<uint8_t>{255});
  EXPECT_FALSE(accepted(required_and({})).all_positions);
}

TEST(ParseCli, ReplaySource) {
  // A replay needs no engine address, and plays as fast as it can unless
  // told its pace.
  Cli replay = accepted(with_program({"--replay", "capture.pcap", "--heard", "h.json"}));
  EXPECT_EQ(replay.replay, "capture.pcap");
  EXPECT_EQ(replay.replay_speed, 0.0);
  EXPECT_EQ(replay.ip, "");
  EXPECT_EQ(accepted(with_program({"--replay=a.log", "--replay-speed", "2.5"})).replay_speed, 2.5);
  EXPECT_FALSE(accepted(required_and({})).replay);
}

TEST(ParseCli, ChannelAndFrequencyLists) {
  Cli one = accepted(required_and({"-c", "2", "-f", "7"}));
  EXPECT_FALSE(several_channels(one));
  EXPECT_TRUE(watches_channel(one, 2));
  EXPECT_FALSE(watches_channel(one, 0));
  EXPECT_EQ(channel_freq(one, 2), 7u);

  Cli shared = accepted(required_and({"--channel", "3,0,+12", "--freq", "144800000"}));
  EXPECT_EQ(shared.channels, (std::vector<uint8_t>{3, 0, 12}));
  EXPECT_TRUE(several_channels(shared));
  for (int32_t port : {3, 0, 12}) {
    EXPECT_TRUE(watches_channel(shared, port)) << port;
    EXPECT_EQ(channel_freq(shared, port), 144800000u) << port;
  }
  for (int32_t port : {1, 4, 255, 256, -1}) EXPECT_FALSE(watches_channel(shared, port)) << port;

  Cli each = accepted(required_and({"-c", "1,0", "-f", "144800000,+432500000"}));
  EXPECT_EQ(each.freqs, (std::vector<uint32_t>{144800000, 432500000}));
  EXPECT_EQ(channel_freq(each, 1), 144800000u);
  EXPECT_EQ(channel_freq(each, 0), 432500000u);

  EXPECT_EQ(accepted(required_and({"--kiss", "-c", "15,0"})).channels,
            (std::vector<uint8_t>{15, 0}));
}

TEST(ParseCli, Rejections) {
  struct Case {
    std::vector<std::string> args;  // after the program path
    std::string message;            // expected in standard error
  };
  const Case cases[] = {
      {{}, "--ip, --port"},
      {{"--ip", "127.0.0.1"}, "--port"},
      {{"--ip", "127.0.0.1", "--port", "0"}, "Invalid port number: 0" + PORT_MESSAGE_TAIL},
      {{"--ip", "127.0.0.1", "--port", "65536"}, "Invalid port number: 65536" + PORT_MESSAGE_TAIL},
      {{"--ip", "127.0.0.1", "--port", "abc"}, "Invalid port number: abc" + PORT_MESSAGE_TAIL},
      {{"-i", "::1", "-p", "1", "--uport", "0"}, "Invalid port number: 0" + PORT_MESSAGE_TAIL},
      {{"-i", "::1", "-p", "1", "-k", "65536"}, "Invalid port number: 65536" + PORT_MESSAGE_TAIL},
      {{"-i", "::1", "-p", "1", "--uport", "abc"}, "Invalid port number: abc" + PORT_MESSAGE_TAIL},
      {{"-i", "::1", "-p", "1", "-c", "256"},
       "Invalid channel: 256. Channel must be between 0 and 255."},
      {{"-i", "::1", "-p", "1", "--channel=-1"},
       "Invalid channel: -1. Channel must be between 0 and 255."},
      {{"--ip", "localhost", "--port", "1"}, "--ip"},
      {{"-i", "::1", "-p", "1", "--uip", "[::1]"}, "--uip"},
      {{"-i", "::1", "-p", "1", "-f", "4294967296"}, "--freq"},
      {{"-i", "::1", "-p", "1", "-y", "0x1p3"}, "--my-lat"},
      {{"-i", "::1", "-p", "1", "--debug", "true"}, "true"},
      {{"-i", "::1", "-p", "1", "--debug=true"}, "--debug"},
      {{"-i", "::1", "-p", "1", "--heardmap="}, "--heardmap"},
      {{"-i", "::1", "-p", "1", "-i", "::1"}, "--ip"},
      {{"-i", "::1", "-p", "1", "--debug", "--debug"}, "--debug"},
      {{"-i", "::1", "-p", "1", "-dd"}, "--debug"},
      {{"-i", "::1", "-p", "1", "-s", "A", "--my-call", "B"}, "--my-call"},
      {{"-i", "::1", "-p", "1", "--my-call", "--debug"}, "--my-call"},
      {{"-i", "::1", "-p", "1", "--my-lat", "--debug"}, "--my-lat"},
      {{"-i", "::1", "-p", "1", "-t", "-d"}, "--filter"},
      {{"-i", "::1", "-p", "1", "--my-call"}, "--my-call"},
      {{"-i", "::1", "-p", "1", "extra"}, "extra"},
      {{"-i", "::1", "-p", "1", "--", "-d"}, "-d"},
      {{"-i", "::1", "-p", "1", "--bogus"}, "--bogus"},
      {{"-i", "::1", "-p", "1", "--Debug"}, "--Debug"},
      {{"-i", "::1", "-p", "1", "-s", "\xFF"}, "not valid UTF-8"},
      // Invalid UTF-8 is refused before the port is looked at.
      {{"-p", "0", "\xC3("}, "not valid UTF-8"},
      // The KISS sources.
      {{"--serial", "/dev/ttyUSB0", "--ip", "::1"}, "--ip excludes --serial"},
      {{"--serial", "/dev/ttyUSB0", "--port", "8001"}, "--port excludes --serial"},
      {{"--serial", "/dev/ttyUSB0", "--kiss"}, "--kiss excludes --serial"},
      {{"--kiss"}, "--ip, --port"},
      {{"--kiss", "-i", "::1", "-p", "1", "-c", "16"},
       "Invalid channel: 16. A KISS port must be between 0 and 15."},
      {{"--serial", "/dev/ttyUSB0", "-c", "255"},
       "Invalid channel: 255. A KISS port must be between 0 and 15."},
      {{"--serial", "/dev/ttyUSB0", "-c", "0,16"},
       "Invalid channel: 16. A KISS port must be between 0 and 15."},
      {{"--serial", "/dev/ttyUSB0", "--baud", "9601"}, "Invalid baud rate: 9601."},
      // Channel and frequency lists.
      {{"-i", "::1", "-p", "1", "-c", "0,256"},
       "Invalid channel: 256. Channel must be between 0 and 255."},
      {{"-i", "::1", "-p", "1", "-c", "0,"},
       "Invalid channel: . Channel must be between 0 and 255."},
      {{"-i", "::1", "-p", "1", "-c", "1,0,+1"}, "Invalid channel: +1 is given twice."},
      {{"-i", "::1", "-p", "1", "-f", "1,x"}, "--freq"},
      {{"-i", "::1", "-p", "1", "-f", "1,2"},
       "Invalid frequency list: 2 frequencies for 1 channels. Give one frequency, or one per "
       "channel."},
      {{"-i", "::1", "-p", "1", "-c", "0,1", "-f", "1,2,3"},
       "Invalid frequency list: 3 frequencies for 2 channels."},
      {{"--serial", "/dev/ttyUSB0", "--baud", "0"}, "Invalid baud rate: 0."},
      {{"-i", "::1", "-p", "1", "--baud", "9600"}, "--baud requires --serial"},
      // A replay is the only input, and never reaches APRS-IS.
      {{"--replay", "a.pcap", "--ip", "::1"}, "--ip excludes --replay"},
      {{"--replay", "a.pcap", "--port", "8001"}, "--port excludes --replay"},
      {{"--replay", "a.pcap", "--kiss"}, "--kiss excludes --replay"},
      {{"--replay", "a.pcap", "--serial", "/dev/ttyUSB0"}, "--serial excludes --replay"},
      {{"--replay", "a.pcap", "--my-call", "N0CALL", "--igate", "rotate.aprs2.net:14580"},
       "--replay cannot be used with --igate: recorded traffic must never reach APRS-IS"},
      {{"-i", "::1", "-p", "1", "--replay-speed", "1"}, "--replay-speed requires --replay"},
      {{"--replay", "a.pcap", "--replay-speed", "fast"}, "not a number from 0 to 1000000"},
      {{"--replay", "a.pcap", "--replay-speed", "inf"}, "not a number from 0 to 1000000"},
      {{"--replay", ""}, "a file name is required"},
      // The spotter's position.
      {{"-i", "::1", "-p", "1", "--my-lat", "90.000001"}, "A latitude must be between -90 and 90."},
      {{"-i", "::1", "-p", "1", "-y", "-95"}, "A latitude must be between -90 and 90."},
      {{"-i", "::1", "-p", "1", "--my-lon", "180.5"}, "A longitude must be between -180 and 180."},
      {{"-i", "::1", "-p", "1", "-x=-1e3"}, "A longitude must be between -180 and 180."},
      // A mistyped option names the nearest known one.
      {{"-i", "::1", "-p", "1", "--chanel", "1"}, "--chanel\ndid you mean --channel?\n"},
      {{"-i", "::1", "-p", "1", "--igate-beacn=5"}, "did you mean --igate-beacon?\n"},
      // The spot URL.
      {{"-i", "::1", "-p", "1", "-O", "htps://spots.example.net/"}, "the scheme htps is not http"},
      {{"-i", "::1", "-p", "1", "-O", "spots.example.net/spot"}, "not a URL"},
      {{"-i", "::1", "-p", "1", "-O", "ftp://spots.example.net/"}, "the scheme ftp is not http"},
      {{"-i", "::1", "-p", "1", "-O", "http://:80/spot"}, "--heardmap-alt"},
      // The iGate's beacon.
      {{"-i", "::1", "-p", "1", "--igate", "h:1", "-s", "N0CALL", "--igate-beacon", "30"},
       "--igate-beacon needs --my-lat and --my-lon"},
      {{"-i", "::1", "-p", "1", "--igate", "h:1", "-s", "N0CALL", "--igate-beacon", "5", "-y", "1",
        "-x", "nan"},
       "--igate-beacon needs --my-lat and --my-lon"},
      {{"-i", "::1", "-p", "1", "--igate-beacon", "1.5"}, "a whole number of minutes"},
      {{"-i", "::1", "-p", "1", "--igate-beacon", "1441"}, "a whole number of minutes"},
      {{"-i", "::1", "-p", "1", "--igate-comment", "a|b"}, "only printable ASCII"},
      {{"-i", "::1", "-p", "1", "--igate-comment", "tab\there"}, "only printable ASCII"},
      {{"-i", "::1", "-p", "1", "--igate-comment", std::string(44, 'c')}, "at most 43 characters"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cli_args(with_program(c.args));
    std::string where = c.args.empty() ? "(none)" : c.args.back();
    ASSERT_FALSE(parsed.has_value()) << where;
    EXPECT_EQ(parsed.error().status, 2) << where;
    EXPECT_EQ(parsed.error().out, "") << where;
    EXPECT_NE(parsed.error().err.find(c.message), std::string::npos) << where << "\n"
                                                                     << parsed.error().err;
    EXPECT_NE(parsed.error().err.find("Usage: framescout [OPTIONS]\n"), std::string::npos) << where;
  }
  // Nothing near enough is not guessed at.
  for (const char* far : {"--bogus", "--xy", "--metricsserver"})
    EXPECT_EQ(parse_cli_args(required_and({far})).error().err.find("did you mean"),
              std::string::npos)
        << far;
  // The port check fails, so the message does not claim the UTF-8 one.
  auto port = parse_cli_args(with_program({"-i", "::1", "-p", "0"}));
  EXPECT_EQ(port.error().err.find("UTF-8"), std::string::npos);
}

// The beacon is on by default and left to the iGate to switch off without a
// position; 0 switches it off outright, and then needs no position.
TEST(ParseCli, IgateBeacon) {
  const Cli plain = accepted(required_and({"--igate", "h:1", "-s", "n0call"}));
  EXPECT_EQ(plain.igate_beacon_minutes, 30);
  EXPECT_FALSE(plain.igate_beacon_given);
  EXPECT_FALSE(has_position(plain));
  const Cli off = accepted(required_and({"--igate", "h:1", "-s", "N0CALL", "--igate-beacon", "0"}));
  EXPECT_EQ(off.igate_beacon_minutes, 0);
  const Cli placed =
      accepted(required_and({"--igate", "h:1", "-s", "N0CALL", "--igate-beacon", "10", "-y", "45.5",
                             "-x", "-93.25", "--igate-comment", std::string(43, '~' - 1)}));
  EXPECT_EQ(placed.igate_beacon_minutes, 10);
  EXPECT_TRUE(placed.igate_beacon_given);
  EXPECT_TRUE(has_position(placed));
  EXPECT_EQ(placed.igate_comment, std::string(43, '}'));
}

// The spotter's position at the ends of its ranges, and an infinite or
// undefined one (sent as null), are taken.
TEST(ParseCli, SpotterPositionInRange) {
  Cli ends = accepted(required_and({"--my-lat", "-90", "--my-lon", "180"}));
  EXPECT_EQ(ends.my_lat, -90);
  EXPECT_EQ(ends.my_lon, 180);
  Cli other_ends = accepted(required_and({"-y", "90", "-x", "-180"}));
  EXPECT_EQ(other_ends.my_lat, 90);
  EXPECT_EQ(other_ends.my_lon, -180);
  Cli odd = accepted(required_and({"-y", "-inf", "-x", "nan"}));
  EXPECT_TRUE(std::isinf(*odd.my_lat));
  EXPECT_TRUE(std::isnan(*odd.my_lon));
}

// A URL with credentials given to the wrong option is quoted with them
// masked, as the spot lines show it.
TEST(ParseCli, CredentialsInRejectedArgumentsAreMasked) {
  const std::string url = "https://user:secret@spots.example/api?token=tok#frag";
  const std::string shown = "https://spots.example/api";
  const std::vector<std::string> cases[] = {
      {"-o", url},       {"--heardmap=" + url},
      {"--my-lat", url}, {"-y" + url},
      {"--uip", url},    {"--ip", url},
      {"-b=" + url},     {"--port", url},
      {"--debug", url},  {"--my-lon", "user:secret@spots.example"},
  };
  for (const auto& args : cases) {
    auto parsed = parse_cli_args(required_and(args));
    ASSERT_FALSE(parsed.has_value()) << args[0];
    const std::string& err = parsed.error().err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    EXPECT_EQ(err.find("user"), std::string::npos) << err;
    EXPECT_EQ(err.find("tok"), std::string::npos) << err;
    EXPECT_EQ(err.find("frag"), std::string::npos) << err;
    EXPECT_TRUE(err.find(shown) != std::string::npos || err.find("'***'") != std::string::npos)
        << err;
  }
}

TEST(ParseCli, ControlCharactersInQuotedArgumentsAreNeutralised) {
  auto parsed = parse_cli_args(required_and({"-c", "\x1b[31m"}));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().err.find('\x1b'), std::string::npos);
  EXPECT_NE(parsed.error().err.find("Invalid channel: \xEF\xBF\xBD[31m."), std::string::npos);
}

TEST(ParseCli, HelpAndVersion) {
  for (const char* help : {"-h", "--help"}) {
    auto parsed = parse_cli_args(with_program({help}));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().status, 0);
    EXPECT_EQ(parsed.error().err, "");
    const std::string& out = parsed.error().out;
    EXPECT_TRUE(
        out.starts_with("Monitors the frames of a packet engine such as Direwolf over AGWPE, or of "
                        "a KISS TNC over TCP or a serial line.\n"));
    for (const char* piece :
         {"Usage: framescout [OPTIONS]", "-i,--ip IP REQUIRED unless --serial",
          "-p,--port PORT REQUIRED unless --serial", "-c,--channel CHANNEL=0",
          "-b,--uip UIP=127.0.0.1", "-k,--uport UPORT=55555", "-O,--heardmap-alt HEARDMAP_ALT",
          "Post spots to this URL instead of the built-in placeholder " FRAMESCOUT_SPOT_URL,
          "-f,--freq FREQ=14105000", "-y,--my-lat MY_LAT", "-x,--my-lon MY_LON",
          "-t,--filter FILTER", "Send UDP to what port (e.g. 8000; 55555 disables UDP)", "--utf8"})
      EXPECT_NE(out.find(piece), std::string::npos) << piece;
    // Options are listed in the order of the record.
    EXPECT_LT(out.find("--ip"), out.find("--port"));
    EXPECT_LT(out.find("--my-lon"), out.find("--filter"));
  }
  for (const char* version : {"-V", "--version"}) {
    auto parsed = parse_cli_args(with_program({version}));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().status, 0);
    EXPECT_EQ(parsed.error().out, "framescout 0.1.1\n");
    EXPECT_EQ(parsed.error().err, "");
  }
}

}  // namespace
