#include "frame/monitor_parse.h"

#include "common/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The link every take_lines call feeds, and its key.
constexpr int32_t PORT = 0;
constexpr std::string_view FROM = "A";
constexpr std::string_view PATH = "B";
const std::string KEY = "p0:A+B";

// `text` scanned as the decoder scans a frame's data; valid until the next
// scan.
DecodeScratch scan_scratch;
ScannedText scanned_of(std::string_view text) {
  return scan_text({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, scan_scratch,
                   false);
}

std::vector<std::string> take_lines(MonitorState& state, std::string_view text) {
  std::vector<std::string_view> lines;
  take_link_lines(state, PORT, FROM, PATH, scanned_of(text), lines);
  return {lines.begin(), lines.end()};
}

// The pending text of link `key`, empty when it has none.
std::string pending_of(const MonitorState& state, const std::string& key) {
  auto entry = state.links.entries.find(key);
  return entry == state.links.entries.end() ? "" : entry->second.text;
}

std::string key_of(int32_t port, std::string_view call_from, std::string_view path) {
  std::string key = "left over";
  link_key(port, call_from, path, key);
  return key;
}

// The text views the frame's bytes unless a byte other than the trailing NULs
// is dropped; the line ends are those of the text either way.
TEST(ScanText, FindsTheTextAndItsLineEndsInOnePass) {
  struct Case {
    std::string data, text;
    std::vector<uint32_t> ends;
    bool viewed;
  };
  const Case cases[] = {
      {"head\rinfo\n\r", "head\rinfo\n\r", {4, 9, 10}, true},
      {std::string("head\rinfo\n\r\0\0", 13), "head\rinfo\n\r", {4, 9, 10}, true},
      {"", "", {}, true},
      {"no line end", "no line end", {}, true},
      {"tab\tkept\r", "tab\tkept\r", {8}, true},
      {std::string("a\0b\r\x1b\x7f\xff\xc3\xa9"
                   "c\n",
                   12),
       "ab\rc\n",
       {2, 4},
       false},
      {std::string(40, 'x') + "\x01\r" + std::string(20, 'y') + "\n",
       std::string(40, 'x') + "\r" + std::string(20, 'y') + "\n",
       {40, 61},
       false},
  };
  for (const Case& c : cases) {
    DecodeScratch scratch;
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.data.data());
    ScannedText scanned = scan_text({bytes, c.data.size()}, scratch, false);
    EXPECT_EQ(scanned.text, c.text) << c.data;
    EXPECT_EQ(std::vector<uint32_t>(scanned.line_ends.begin(), scanned.line_ends.end()), c.ends)
        << c.data;
    EXPECT_EQ(static_cast<const void*>(scanned.text.data()) == bytes, c.viewed) << c.data;
  }
}

// The UTF-8 form: the frame's bytes are still viewed when only valid UTF-8
// (no C1 control) stands among the printable ones.
TEST(ScanText, Utf8FormViewsTheBytesUnlessOneIsDropped) {
  struct Case {
    std::string data, text;
    std::vector<uint32_t> ends;
    bool viewed;
  };
  const std::string city = "M\xC3\xBCnchen \xE6\x9D\xB1\xE4\xBA\xAC";
  const Case cases[] = {
      {"head\r" + city + "\n\r", "head\r" + city + "\n\r", {4, 20, 21}, true},
      {std::string("\xF0\x9F\x93\xA1\r\0", 6), "\xF0\x9F\x93\xA1\r", {4}, true},
      {"plain\r", "plain\r", {5}, true},
      {"bad\xFF\r" + city, "bad\r" + city, {3}, false},
      {"c1\xC2\x85\n\xC3\xA9", "c1\n\xC3\xA9", {2}, false},
      {"cut\r\xE6\x9D", "cut\r", {3}, false},
      {"esc\x1b\r\xC3\xA9\r", "esc\r\xC3\xA9\r", {3, 6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    DecodeScratch scratch;
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.data.data());
    ScannedText scanned = scan_text({bytes, c.data.size()}, scratch, true);
    EXPECT_EQ(scanned.text, c.text);
    EXPECT_EQ(std::vector<uint32_t>(scanned.line_ends.begin(), scanned.line_ends.end()), c.ends);
    EXPECT_EQ(static_cast<const void*>(scanned.text.data()) == bytes, c.viewed);
  }
}

TEST(SplitCall, SplitsAtLastDashFollowedByOneDigit) {
  struct Case {
    std::string call_from, call;
    std::optional<std::string> ssid;
  };
  const Case cases[] = {
      {"N0CALL-9", "N0CALL", "9"},
      {"N0CALL-15", "N0CALL", "1"},
      {"N0CALL", "N0CALL", std::nullopt},
      {"A-B-3", "A-B", "3"},
      {"A-3-B", "A", "3"},
      {"AB-X", "AB-X", std::nullopt},
      {"-", "-", std::nullopt},
      {"AB-", "AB-", std::nullopt},
      {"-7", "", "7"},
      {"", "", std::nullopt},
      // The call part does not reach across a line feed.
      {"A-1\nB-2", "A", "1"},
      {"A\nB-2", "B", "2"},
  };
  for (const Case& c : cases) {
    CallSplit split = split_call(c.call_from);
    EXPECT_EQ(split.call, c.call) << c.call_from;
    EXPECT_EQ(split.ssid.has_value(), c.ssid.has_value()) << c.call_from;
    if (split.ssid && c.ssid) {
      EXPECT_EQ(*split.ssid, *c.ssid) << c.call_from;
    }
  }
}

TEST(FrameScratch, TakesTheFirstViaToken) {
  struct Case {
    std::string text, path;
  };
  const Case cases[] = {
      {" 1:Fm N0CALL-9 To APRS Via WIDE1-1,WIDE2-1* <UI pid=F0 >", "APRS,WIDE1-1,WIDE2-1*"},
      {" 1:Fm N0CALL-9 To APRS <UI pid=F0 >\rno via here", "APRS"},
      {" 1:Fm N0CALL-9 To APRS Via <UI", "APRS,"},
      {"Via WIDE1-1\tx", "APRS,WIDE1-1"},
      {"Via WIDE1-1\rx", "APRS,WIDE1-1"},
      {"Via WIDE1-1", "APRS,WIDE1-1"},
      {"Via ", "APRS,"},
      {"via WIDE1-1 VIA WIDE2-2 ", "APRS"},
      {"<UI>\rinfo Via RELAY,X and Via OTHER", "APRS,RELAY,X"},
  };
  for (const Case& c : cases) {
    std::string scratch;
    EXPECT_EQ(frame_path("APRS", c.text, scratch), c.path) << c.text;
  }
}

TEST(UpperText, MapsAsciiAndUnicodeLetters) {
  EXPECT_EQ(upper_text("n0call-9 wide1-1*"), "N0CALL-9 WIDE1-1*");
  EXPECT_EQ(upper_text("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été
  EXPECT_EQ(upper_text("stra\xC3\x9F"
                       "e"),
            "STRASSE");                           // ß
  EXPECT_EQ(upper_text("\xEF\xAC\x81"), "FI");    // ligature fi
  EXPECT_EQ(upper_text("\xCE\xB1"), "\xCE\x91");  // Greek alpha
  EXPECT_EQ(upper_text("\xEF\xBF\xBD\xE2\x82\xAC"), "\xEF\xBF\xBD\xE2\x82\xAC");
  // Bytes that are not well-formed UTF-8 (an overlong 'a', a cut-short
  // sequence) are kept as they are, never decoded into a letter.
  EXPECT_EQ(upper_text("b\xC1\xA1\xE2\x82"), "B\xC1\xA1\xE2\x82");
}

TEST(NodesDestination, MatchesAnyCaseAnywhere) {
  for (const char* to : {"NODES", "nodes", "NoDeS", "XNODES1", "xnodes1", "NNODES", "NODNODES"}) {
    EXPECT_TRUE(is_nodes_destination(to)) << to;
  }
  // Long s upper-cases to S.
  EXPECT_TRUE(is_nodes_destination("node\xC5\xBF"));
  for (const char* to : {"APRS", "NODE", "N0DES", "NODE S", ""}) {
    EXPECT_FALSE(is_nodes_destination(to)) << to;
  }
  EXPECT_FALSE(is_nodes_destination(std::string_view()));
}

TEST(LinkKey, OrdersTheTwoEndsByUpperCasedBytes) {
  struct Case {
    int32_t port;
    std::string call_from, path, key;
  };
  const Case cases[] = {
      {1, "N0CALL-9", "APRS,WIDE1-1,WIDE2-1*", "p1:APRS,WIDE1-1,WIDE2-1*+N0CALL-9"},
      {1, "N0CALL", "N0CALL-2", "p1:N0CALL+N0CALL-2"},
      {1, "N0CALL-2", "N0CALL", "p1:N0CALL+N0CALL-2"},
      {1, "N0CALL-9", "APRS,", "p1:APRS,+N0CALL-9"},
      // Compared upper-cased, inserted unchanged: "ab" < "B" only when folded.
      {0, "B", "ab", "p0:ab+B"},
      {0, "ab", "B", "p0:ab+B"},
      {255, "X", "X", "p255:X+X"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(c.port, c.call_from, c.path), c.key);
}

TEST(TakeLines, CrLfAndCrEndLinesAlikeAndBlankLinesVanish) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    std::string pending;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}, ""},
      {"a\rb\r", {"a", "b"}, ""},
      {"a\nb\n", {"a", "b"}, ""},
      {"\r\n\r\n\n\r", {}, ""},
      {"a\r\n\r\nb\rtail", {"a", "b"}, "tail"},
      {"no line end", {}, "no line end"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    MonitorState state;
    EXPECT_EQ(take_lines(state, c.text), c.lines) << c.text;
    std::string pending = pending_of(state, KEY);
    EXPECT_EQ(pending, c.pending) << c.text;
  }
}

TEST(TakeLines, PendingTextStartsTheNextFrameOfTheSameLink) {
  MonitorState state;
  set_pending(state.links, "other", "keep");
  EXPECT_THAT(take_lines(state, "header\rhel"), ElementsAre("header"));
  EXPECT_EQ(pending_of(state, KEY), "hel");
  EXPECT_THAT(take_lines(state, "lo"), IsEmpty());
  EXPECT_THAT(take_lines(state, " world\r\nnext"), ElementsAre("hello world"));
  EXPECT_EQ(pending_of(state, KEY), "next");
  EXPECT_EQ(pending_of(state, "other"), "keep");
}

TEST(TakeLines, PendingTextIsCappedUntilTheNextLineEnd) {
  MonitorState state;
  const std::string chunk(1000, 'x');
  for (int i = 0; i < 200; ++i) EXPECT_THAT(take_lines(state, chunk), IsEmpty());
  EXPECT_EQ(pending_of(state, KEY).size(), MAX_PENDING_TEXT);

  // The line end of the overlong line ends the truncated line; what follows
  // is kept again.
  std::vector<std::string> lines = take_lines(state, "dropped\rnext\rtail");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(MAX_PENDING_TEXT, 'x'));
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(pending_of(state, KEY), "tail");

  // One frame holding more than the cap within a line is cut the same way.
  std::vector<std::string> big = take_lines(state, std::string(MAX_PENDING_TEXT, 'y') + "\r");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0], "tail" + std::string(MAX_PENDING_TEXT - 4, 'y'));
  EXPECT_TRUE(state.links.entries.empty());

  // So is a fresh link's line, and the tail it leaves.
  std::vector<std::string> fresh = take_lines(state, std::string(MAX_PENDING_TEXT + 5, 'z') + "\r" +
                                                         std::string(MAX_PENDING_TEXT + 5, 't'));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0], std::string(MAX_PENDING_TEXT, 'z'));
  EXPECT_EQ(pending_of(state, KEY), std::string(MAX_PENDING_TEXT, 't'));
}

TEST(TakeLines, TheCapNeverSplitsAUtf8Sequence) {
  // Each character of two, three and four bytes, ending at every place
  // around the cap, in a fresh line, in a tail and after pending text.
  for (const std::string_view wide : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (std::size_t before = MAX_PENDING_TEXT - 4; before <= MAX_PENDING_TEXT; ++before) {
      for (const std::string_view pending : {"", "ab"}) {
        SCOPED_TRACE(testing::Message() << wide.size() << " bytes after " << before);
        MonitorState state;
        DecodeScratch scratch;
        const auto take = [&](const std::string& text) {
          std::vector<std::string_view> lines;
          const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
          take_link_lines(state, PORT, FROM, PATH, scan_text({bytes, text.size()}, scratch, true),
                          lines);
          return std::vector<std::string>(lines.begin(), lines.end());
        };
        EXPECT_THAT(take(std::string(pending)), IsEmpty());
        const std::string line =
            std::string(before - pending.size(), 'x') + std::string(wide) + "yyyy";
        const std::vector<std::string> lines = take(line + "\r" + line);
        ASSERT_EQ(lines.size(), 1u);
        for (const std::string& cut : {lines[0], pending_of(state, KEY)}) {
          EXPECT_TRUE(is_valid_utf8(cut));
          EXPECT_LE(cut.size(), MAX_PENDING_TEXT);
          EXPECT_GT(cut.size(), MAX_PENDING_TEXT - wide.size());
        }
      }
    }
  }
}

TEST(ClassifyFrame, DerivesTheTypeFromTheHeaderBracket) {
  struct Case {
    std::string header, frame_type;
  };
  const Case cases[] = {
      {"1:Fm N0CALL-9 To APRS Via WIDE1-1 <UI pid=F0 Len=28 >[14:03:09]", "UI"},
      {"1:Fm N0CALL To N0CALL-2 <I R2 S5 pid=F0 Len=12 >[14:03:09]", "I R2 S5"},
      {"1:Fm N0CALL To N0CALL-2 <I R2 S5 P pid=F0 Len=12 >[14:03:09]", "I R2 S5 P"},
      {"1:Fm N0CALL-2 To N0CALL <RR R3 >[14:03:09]", "RR R3"},
      {"1:Fm N0CALL-2 To N0CALL <RR F R3 >[14:03:09]", "RR F"},
      {"1:Fm N0CALL To N0CALL-2 <SABM P >[14:03:09]", "SABM"},
      {"1:Fm N0CALL-2 To N0CALL <RNR R1 >[14:03:09]", "RNR R1"},
      {"1:Fm N0CALL To N0CALL-2 <XID P >[14:03:09]", "XID"},
      {"1:Fm N0CALL-2 To N0CALL <  >[14:03:09]", ""},
      {"hello world", "hello world"},
      // The last '<' decides, even when an earlier pair exists.
      {"  <UI pid=F0> then <broken  ", "<UI pid=F0> then <broken"},
      {"x <UI> <RR R1>", "RR R1"},
      // I without pid=: up to four words verbatim, else the first five.
      {"<I  R2\tS5 P>", "I  R2\tS5 P"},
      {"<I a b c d e f>", "I a b c d"},
      {"<I R1 pid=F0 a b c d e>", "I R1 a b c"},
      // RR: words holding '=' go only when some word holds one.
      {"<RR>", "RR"},
      {"<RR pid=F0 R4>", "RR R4"},
      {"<RR x=1>", "RR"},
      {"<UA F >", "UA"},
      {"<DM>", "DM"},
      {"<DISC P>", "DISC"},
      {"<SABME P>", "SABME"},
      {"<ui pid=F0>", "ui pid=F0"},
      {"<UIX  a  b>", "UIX  a  b"},
  };
  for (const Case& c : cases) {
    std::string scratch = "left over";
    EXPECT_EQ(classify_header(c.header, scratch), c.frame_type) << c.header;
  }
}

}  // namespace

// Peak resident memory of this process so far, in KiB.
[[maybe_unused]] long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Links that each leave a full line unfinished keep at most MAX_PENDING_TOTAL
// between them: each new one drops the link that has waited longest, whatever
// was fed since, and a link whose line ended and began again waits anew.
TEST(TakeLines, PendingTextOfAllLinksIsBounded) {
  MonitorState state;
  const std::string unfinished(MAX_PENDING_TEXT, 'p');
  std::vector<std::string_view> lines;
  constexpr int LINKS = 20000;
  for (int i = 0; i < LINKS; ++i) {
    take_link_lines(state, 0, "S" + std::to_string(i), "APRS", scanned_of(unfinished), lines);
    ASSERT_LE(state.links.total, MAX_PENDING_TOTAL) << i;
  }
  EXPECT_TRUE(lines.empty());
  const LinkBuffers& links = state.links;
  std::size_t text_bytes = 0;
  for (const auto& [key, pending] : links.entries) text_bytes += pending.text.size();
  EXPECT_GT(text_bytes, MAX_PENDING_TOTAL - 2 * (MAX_PENDING_TEXT + 1024));
  EXPECT_LE(text_bytes, MAX_PENDING_TOTAL);
  // The newest links are the ones kept.
  const std::size_t kept = links.entries.size();
  for (std::size_t i = LINKS - kept; i < LINKS; ++i)
    EXPECT_EQ(pending_of(state, key_of(0, "S" + std::to_string(i), "APRS")).size(),
              MAX_PENDING_TEXT);
  EXPECT_EQ(pending_of(state, key_of(0, "S" + std::to_string(LINKS - kept - 1), "APRS")), "");
  EXPECT_LE(links.waiting.size(), 2 * kept + 64);
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer's shadow memory and quarantine say nothing of the
  // program's own use.
  const long peak = peak_rss_kib();
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 16 * 1024) << "peak RSS " << peak << " KiB";
#endif

  // A quarter of the bound each: the fifth such text drops exactly one link,
  // the first to begin waiting; a link whose line ended and left new text,
  // or whose text was set again, counts from then on.
  MonitorState order;
  const std::string quarter(MAX_PENDING_TOTAL / 4 - 1024, 'q');
  std::vector<std::string_view> out;
  set_pending(order.links, "first", quarter);
  set_pending(order.links, "second", quarter);
  take_link_lines(order, 0, "A", "B", scanned_of(quarter), out);
  take_link_lines(order, 0, "A", "B", scanned_of("\rnew"), out);
  set_pending(order.links, "first", quarter);
  set_pending(order.links, "third", quarter);
  set_pending(order.links, "fourth", quarter);
  EXPECT_EQ(order.links.entries.size(), 5u);
  set_pending(order.links, "fifth", quarter);
  EXPECT_EQ(pending_of(order, "second"), "");
  EXPECT_EQ(pending_of(order, KEY), "new");
  EXPECT_EQ(pending_of(order, "first"), quarter);
  set_pending(order.links, "sixth", quarter);
  EXPECT_EQ(pending_of(order, KEY), "");
  EXPECT_EQ(pending_of(order, "first"), "");
  EXPECT_EQ(pending_of(order, "third"), quarter);
  EXPECT_LE(order.links.total, MAX_PENDING_TOTAL);
}

// Only links with pending text have an entry; one emptied by a line end goes.
TEST(TakeLines, OnlyLinksWithPendingTextHaveAnEntry) {
  MonitorState state;
  EXPECT_THAT(take_lines(state, "line\r"), ElementsAre("line"));
  EXPECT_TRUE(state.links.entries.empty());
  EXPECT_THAT(take_lines(state, "tail"), IsEmpty());
  EXPECT_EQ(pending_texts(state.links), (std::map<std::string, std::string>{{KEY, "tail"}}));
  EXPECT_THAT(take_lines(state, " end\r"), ElementsAre("tail end"));
  EXPECT_TRUE(state.links.entries.empty());
}

// A link's text goes under its own key whether or not other links have text
// pending (without any, the map is not looked at until text stays pending),
// and another link's pending text never joins it.
TEST(TakeLines, LinkLinesGoUnderTheLinksKey) {
  for (bool others_pending : {false, true}) {
    MonitorState state;
    if (others_pending) set_pending(state.links, "p0:OTHER+X", "waiting");
    std::vector<std::string_view> lines;
    take_link_lines(state, 0, "N0CALL-9", "APRS,WIDE1-1", scanned_of("head\rhel"), lines);
    EXPECT_THAT(lines, ElementsAre("head"));
    EXPECT_EQ(pending_of(state, key_of(0, "N0CALL-9", "APRS,WIDE1-1")), "hel");
    lines.clear();
    take_link_lines(state, 0, "N0CALL-9", "APRS,WIDE1-1", scanned_of("lo\r"), lines);
    EXPECT_THAT(lines, ElementsAre("hello"));
    EXPECT_EQ(state.links.entries.size(), others_pending ? 1u : 0u);
    lines.clear();
    take_link_lines(state, 1, "N0CALL-9", "APRS,WIDE1-1", scanned_of("fresh\r"), lines);
    EXPECT_THAT(lines, ElementsAre("fresh"));
  }
}
