#include "frame/frame_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/capture.h"
#include "fixtures/loopback.h"
#include "frame/decode.h"
#include "frame/dump.h"
#include "frame/listing.h"
#include "frame/monitor_parse.h"
#include "run/sinks.h"

namespace {

// Cuts the wire bytes of a frame into its record, as the link loop does.
struct WireFrame {
  std::vector<uint8_t> raw;
  AgwpeFrame frame;
};

WireFrame wire_frame(int32_t port, std::string_view from, std::string_view to,
                     std::string_view data) {
  WireFrame wire{frame_bytes(port, 'U', from, to, data), {}};
  EXPECT_TRUE(parse_frame_into(wire.raw, wire.frame));
  return wire;
}

// Handles each frame as the link loop would, on one connection's frame path.
void handle_all(const std::vector<WireFrame>& frames, RunState& run, FrameScratch& scratch) {
  for (const WireFrame& wire : frames)
    handle_frame(wire.raw, wire.frame, unix_micros_now(), frame_path(run), scratch);
}

// Replaces the local time that starts a report line ("14:03:09 ") by "T ".
std::string without_times(const std::string& out) {
  std::string result;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(start, end - start);
    auto digits = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(line[i])); };
    if (line.size() > 9 && digits(0) && digits(1) && line[2] == ':' && digits(3) && digits(4) &&
        line[5] == ':' && digits(6) && digits(7) && line[8] == ' ') {
      line = "T" + line.substr(8);
    }
    result += line;
    start = end;
  }
  return result;
}

struct Input {
  int32_t port;
  std::string from, to, data;
};

using Stored = std::map<std::string, std::pair<std::string, std::string>>;

Stored stored(const LastPositions& positions) {
  Stored out;
  for (const auto& [call, entry] : positions.entries) {
    PositionTexts texts = position_texts(positions, call);
    out[call] = {texts.latitude, texts.longitude};
  }
  return out;
}

struct Case {
  std::string name;
  Cli cli;
  std::vector<Input> frames;
  std::string out;  // report times written as "T"
  std::map<std::string, std::string> buffers_after;
  std::map<std::string, std::string> buffers_before = {};
  Stored positions_after = {};
};

// A port on 127.0.0.1 bound for the whole test run, where data events can go
// unread.
uint16_t unread_udp_port() {
  static const uint16_t port = bound_port(bind_loopback(SOCK_DGRAM));
  return port;
}

// `cli` with data events on: only then are positions kept.
Cli with_events(Cli cli) {
  cli.uport = unread_udp_port();
  return cli;
}

Cli cli_with(bool ui_only, bool debug, uint8_t channel = 0) {
  Cli cli;
  cli.channels = {channel};
  cli.ui_only = ui_only;
  cli.debug = debug;
  return cli;
}

const std::string UI_HEADER = " 1:Fm N0CALL-9 To APRS Via WIDE1-1 <UI pid=F0 Len=28 >[14:03:09]\r";
const std::string I_HEADER = " 1:Fm N0CALL To N0CALL-2 <I R2 S5 pid=F0 Len=12 >[14:03:09]\r";
const std::map<std::string, std::string> OLD = {{"p0:X+Y", "old"}};
const std::pair<std::string, std::string> BEACON_TEXTS = {"49.05833333333333",
                                                          "-72.02916666666667"};

TEST(HandleFrame, GatesReportAndLinkBuffers) {
  const Cli plain = cli_with(false, false);
  const Cli ui_only = cli_with(true, false);
  const Cli debug = cli_with(false, true);
  Cli several = plain;
  several.channels = {7, 0};
  Cli all_positions = plain;
  all_positions.all_positions = true;
  // Mic-E: the longitude's hundredths are 0, a byte the printable text drops.
  const std::string MIC_E_INFO = "`(_\x1cn\"Oj/]";
  const Case cases[] = {
      {"ui report",
       plain,
       {{0, "N0CALL-9", "APRS", UI_HEADER + "Test beacon\r"}},
       "T N0CALL-9>APRS,WIDE1-1 <UI>\nTest beacon\n",
       {}},
      {"i frame with two lines ended by CR LF",
       plain,
       {{0, "N0CALL", "N0CALL-2", I_HEADER + "\nline one\r\nline two\r\n"}},
       "T N0CALL>N0CALL-2 <I R2 S5>\nline one\nline two\n",
       {}},
      {"header line only",
       plain,
       {{0, "N0CALL-2", "N0CALL", " 1:Fm N0CALL-2 To N0CALL <RR R3 >[14:03:09]\r"}},
       "T N0CALL-2>N0CALL <RR R3>\n",
       {}},
      {"no complete line waits in the buffer",
       plain,
       {{0, "N0CALL-9", "APRS", "partial"}},
       "T N0CALL-9>APRS <>\n",
       {{"p0:APRS+N0CALL-9", "partial"}}},
      {"empty via token",
       plain,
       {{0, "N0CALL-9", "APRS", " 1:Fm N0CALL-9 To APRS Via <UI pid=F0 >\r"}},
       "T N0CALL-9>APRS, <UI>\n",
       {}},
      {"other channel", plain, {{1, "N0CALL-9", "APRS", UI_HEADER + "tail"}}, "", OLD, OLD},
      {"nodes destinations",
       plain,
       {{0, "N0CALL", "NODES", "a"}, {0, "N0CALL", "nodes", "b"}, {0, "N0CALL", "XNODES1", "c"}},
       "",
       OLD,
       OLD},
      {"xid feeds the buffer silently",
       plain,
       {{0, "N0CALL", "N0CALL-2", " 1:Fm N0CALL To N0CALL-2 <XID P >[14:03:09]\rtail"}},
       "",
       {{"p0:N0CALL+N0CALL-2", "tail"}}},
      {"ui only drops other types after feeding",
       ui_only,
       {{0, "N0CALL", "N0CALL-2", I_HEADER + "tail"}, {0, "N0CALL-9", "APRS", "no line"}},
       "",
       {{"p0:N0CALL+N0CALL-2", "tail"}, {"p0:APRS+N0CALL-9", "no line"}}},
      {"ui only keeps ui",
       ui_only,
       {{0, "N0CALL-9", "APRS", UI_HEADER + "Test beacon\r"}},
       "T N0CALL-9>APRS,WIDE1-1 <UI>\nTest beacon\n",
       {}},
      {"debug prints no report",
       debug,
       {{0, "N0CALL-9", "APRS", "partial"}},
       "DUMP\n",
       {{"p0:APRS+N0CALL-9", "partial"}}},
      {"channel 7",
       cli_with(false, false, 7),
       {{7, "N0CALL-9", "APRS", UI_HEADER}, {0, "N0CALL-9", "APRS", UI_HEADER}},
       "T N0CALL-9>APRS,WIDE1-1 <UI>\n",
       {}},
      {"several channels: each report names its channel",
       several,
       {{7, "N0CALL-9", "APRS", UI_HEADER + "seven\r"},
        {3, "N0CALL-9", "APRS", UI_HEADER},
        {0, "N0\x1b", "APRS", UI_HEADER}},
       "T [7] N0CALL-9>APRS,WIDE1-1 <UI>\nseven\nT [0] N0\xEF\xBF\xBD>APRS,WIDE1-1 <UI>\n",
       {}},
      {"text split over two frames of one link",
       plain,
       {{0, "N0CALL", "N0CALL-2", I_HEADER + "hel"}, {0, "N0CALL", "N0CALL-2", "lo\r"}},
       "T N0CALL>N0CALL-2 <I R2 S5>\nT N0CALL>N0CALL-2 <hello>\n",
       {}},
      {"both directions share a key",
       plain,
       {{0, "N0CALL", "N0CALL-2", "abc"}, {0, "N0CALL-2", "N0CALL", "def\r"}},
       "T N0CALL>N0CALL-2 <>\nT N0CALL-2>N0CALL <abcdef>\n",
       {}},
      {"a digipeater separates the directions",
       plain,
       {{0, "N0CALL", "N0CALL-2", "Via DIGI abc"}, {0, "N0CALL-2", "N0CALL", "def\r"}},
       "T N0CALL>N0CALL-2,DIGI <>\nT N0CALL-2>N0CALL <def>\n",
       {{"p0:N0CALL+N0CALL-2,DIGI", "Via DIGI abc"}}},
      {"last '<' without '>'",
       plain,
       {{0, "A", "B", "1:Fm A To B <UI pid=F0> <oops \rinfo\r"}},
       "T A>B <1:Fm A To B <UI pid=F0> <oops>\ninfo\n",
       {}},
      {"dash without digit",
       plain,
       {{0, "AB-X", "APRS", UI_HEADER}},
       "T AB-X>APRS,WIDE1-1 <UI>\n",
       {}},
      {"control characters in call signs reach the console replaced",
       plain,
       {{0, "N0\x1b[2J", "AP\x7fRS\xc2\x9b", "partial"}},
       "T N0\xEF\xBF\xBD[2J>AP\xEF\xBF\xBDRS\xEF\xBF\xBD <>\n",
       {{"p0:AP\x7fRS\xc2\x9b+N0\x1b[2J", "partial"}}},
      {"position not kept without spot or data event",
       plain,
       {{0, "N0CALL-9", "APRS", UI_HEADER + "!4903.50N/07201.75W-\r"}},
       "T N0CALL-9>APRS,WIDE1-1 <UI>\n!4903.50N/07201.75W-\n",
       {}},
      {"position stored",
       with_events(plain),
       {{0, "N0CALL-9", "APRS", UI_HEADER + "!4903.50N/07201.75W-\r"}},
       "T N0CALL-9>APRS,WIDE1-1 <UI>\n!4903.50N/07201.75W-\n",
       {},
       {},
       {{"N0CALL-9", BEACON_TEXTS}}},
      {"relayed position refused after the report, also in debug mode",
       with_events(plain),
       {{0, "N0CALL-9", "APRS", UI_HEADER + "!4903.50N/07201.75W-\r"},
        {0, "N0CALL-9", "APRS", UI_HEADER + "}A>B,TCPIP*:!1111.11N/02222.22E-\r"}},
       "T N0CALL-9>APRS,WIDE1-1 <UI>\n!4903.50N/07201.75W-\n"
       "T N0CALL-9>APRS,WIDE1-1 <UI>\n}A>B,TCPIP*:!1111.11N/02222.22E-\n"
       "Dropping location, looks like 3rd party\n",
       {},
       {},
       {{"N0CALL-9", BEACON_TEXTS}}},
      {"debug still extracts positions",
       with_events(debug),
       {{0, "N0CALL-9", "APRS", "TCPIP !4903.50N/07201.75W-"},
        {0, "N0CALL", "APRS", "!4903.50N/07201.75W-"}},
       "DUMP\nDropping location, looks like 3rd party\nDUMP\n",
       {{"p0:APRS+N0CALL-9", "TCPIP !4903.50N/07201.75W-"},
        {"p0:APRS+N0CALL", "!4903.50N/07201.75W-"}},
       {},
       {{"N0CALL", BEACON_TEXTS}}},
      {"mic-e from the raw bytes with all positions",
       with_events(all_positions),
       {{0, "N1MIC", "T2SP0W", UI_HEADER + MIC_E_INFO + "\r"}},
       "T N1MIC>T2SP0W,WIDE1-1 <UI>\n`(_n\"Oj/]\n",
       {},
       {},
       {{"N1MIC", {"42.50116666666667", "-12.116666666666667"}}}},
      {"mic-e without all positions",
       with_events(plain),
       {{0, "N1MIC", "T2SP0W", UI_HEADER + MIC_E_INFO + "\r"}},
       "T N1MIC>T2SP0W,WIDE1-1 <UI>\n`(_n\"Oj/]\n",
       {}},
      {"relayed compressed position refused with all positions, also without data events",
       all_positions,
       {{0, "N0CALL-9", "APRS", " 1:Fm N0CALL-9 To APRS Via TCPIP* <UI >\r!/5L!!<*e7>7P[\r"}},
       "T N0CALL-9>APRS,TCPIP* <UI>\n!/5L!!<*e7>7P[\n"
       "Dropping location, looks like 3rd party\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedConsole out;
    RunState run{.cli = c.cli, .console = out.console};
    ASSERT_TRUE(set_up_sinks(run));
    out.console.pending.clear();  // the UDP start line
    FrameScratch scratch;
    for (const auto& [key, text] : c.buffers_before) set_pending(scratch.monitor.links, key, text);
    std::string expected_out = c.out;
    for (const Input& in : c.frames) {
      WireFrame wire = wire_frame(in.port, in.from, in.to, in.data);
      handle_frame(wire.raw, wire.frame, unix_micros_now(), frame_path(run), scratch);
      // The debug dump comes first, for every frame: its own tests are
      // beside it.
      if (c.cli.debug) {
        std::string dump;
        append_frame_dump(wire.raw, wire.frame, "T", dump);
        expected_out.replace(expected_out.find("DUMP\n"), 5, dump);
      }
    }
    std::string printed = out.out();
    if (c.cli.debug) {
      // Dumps carry the time in brackets.
      for (size_t at = printed.find("\n["); at != std::string::npos;
           at = printed.find("\n[", at + 1))
        printed.replace(at + 2, 8, "T");
    }
    EXPECT_EQ(without_times(printed), expected_out);
    EXPECT_EQ(pending_texts(scratch.monitor.links), c.buffers_after);
    EXPECT_EQ(stored(run.last_positions), c.positions_after);
  }
}

TEST(HandleFrame, ReportLineStartsWithTheLocalTime) {
  CapturedConsole out;
  const Cli cli;
  RunState run{.cli = cli, .console = out.console};
  ASSERT_TRUE(set_up_sinks(run));
  FrameScratch scratch;
  handle_all({wire_frame(0, "N0CALL-9", "APRS", UI_HEADER)}, run, scratch);
  EXPECT_THAT(out.out(), ::testing::MatchesRegex(
                             "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] N0CALL-9>APRS,WIDE1-1 <UI>\n"));
}

// The decoded frame views the frame's own bytes wherever they can stand as
// they are, and the connection's scratch only where bytes are dropped or
// joined.
TEST(DecodeFrame, DecodesCallsPathAndLines) {
  struct Row {
    std::string from, to;
    bool plain;
  };
  const Row rows[] = {
      {"N0CALL-9", "APRS", true},        {"N0 CALL~", "APRS", true},
      {"N0CALL\x1b", "APRS", false},     {"N0CALL", "AP\x7fRS", false},
      {"N0CALL\xc3\xa9", "APRS", false},
  };
  for (const Row& row : rows) {
    MonitorState state;
    MonitorFrame mf;
    WireFrame wire = wire_frame(0, row.from, row.to, UI_HEADER + "Test beacon\r\n" + '\0');
    ASSERT_TRUE(decode_frame(wire.frame, Cli{}, "T", state, mf)) << row.from;
    EXPECT_EQ(mf.call_from, row.from);
    EXPECT_EQ(mf.call_to, row.to);
    EXPECT_EQ(mf.plain_calls, row.plain) << row.from << " " << row.to;
    EXPECT_EQ(mf.path.substr(mf.call_to.size()), ",WIDE1-1");
    EXPECT_EQ(mf.text, UI_HEADER + "Test beacon\r\n");
    EXPECT_EQ(static_cast<const void*>(mf.text.data()), wire.frame.data.data());
    EXPECT_THAT(mf.lines,
                ::testing::ElementsAre(UI_HEADER.substr(0, UI_HEADER.size() - 1), "Test beacon"));
    EXPECT_EQ(mf.frame_type, "UI");
  }
}

TEST(DecodeFrame, TextKeepsOnlyPrintableBytes) {
  MonitorState state;
  MonitorFrame mf;
  WireFrame wire = wire_frame(0, "N0CALL", "APRS", std::string("a\0b\x1b\x7f\xff\tc\r", 9));
  ASSERT_TRUE(decode_frame(wire.frame, Cli{}, "T", state, mf));
  EXPECT_EQ(mf.text, "ab\tc\r");
  EXPECT_THAT(mf.lines, ::testing::ElementsAre("ab\tc"));
}

// Lines that may hold UTF-8 go through terminal safety, but for their TABs.
TEST(FrameReport, Utf8LinesAreMadeTerminalSafe) {
  MonitorFrame mf;
  mf.time_of_day = "14:03:09";
  mf.call_from = "N0CALL";
  mf.path = "APRS";
  mf.plain_calls = true;
  mf.plain_text = false;
  mf.frame_type = "UI";
  mf.lines = {"header",
              ">Gr\xC3\xBC\xC3\x9F"
              "e\t\xE6\x9D\xB1",
              "\xE2\x80\xAE"
              "rtl\t\t",
              ""};
  std::string text;
  append_frame_report(mf, text);
  EXPECT_EQ(text,
            "14:03:09 N0CALL>APRS <UI>\n"
            ">Gr\xC3\xBC\xC3\x9F"
            "e\t\xE6\x9D\xB1\n"
            "\xEF\xBF\xBDrtl\t\t\n"
            "\n");
}

TEST(FrameReport, WritesTheReportLineAndInformationLines) {
  MonitorFrame mf;
  mf.time_of_day = "14:03:09";
  mf.call_from = "N0CALL";
  mf.path = "N0CALL-2";
  mf.frame_type = "I R2 S5";
  mf.lines = {"1:Fm N0CALL To N0CALL-2 <I R2 S5 pid=F0 Len=12 >[14:03:09]", "one", "two"};
  std::string text = "kept\n";
  append_frame_report(mf, text);
  EXPECT_EQ(text, "kept\n14:03:09 N0CALL>N0CALL-2 <I R2 S5>\none\ntwo\n");
  mf.lines.clear();
  mf.frame_type = {};
  text.clear();
  append_frame_report(mf, text);
  EXPECT_EQ(text, "14:03:09 N0CALL>N0CALL-2 <>\n");
}

}  // namespace
