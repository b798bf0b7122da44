/*
 * Checks the call sign, path, link key, line and frame type functions, mostly through tables of
 * input and expected result. The line tests feed a MonitorState and then look into its `links`
 * map, since the text left pending there matters as much as the lines returned. Two small helpers
 * hide the output arguments of the functions under test.
 */
#include "monitor/monitor_parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The link every take_lines call feeds, and its key.
constexpr int32_t PORT = 0;
// "A" sorts before "B", so the source comes first in KEY; PORT, FROM, PATH and KEY must be changed
// together.
constexpr std::string_view FROM = "A";
constexpr std::string_view PATH = "B";
const std::string KEY = "p0:A+B";

// Copies the views into strings, so a result stays usable after later calls on the same state and
// after a temporary `text` is gone.
std::vector<std::string> take_lines(MonitorState& state, std::string_view text) {
  std::vector<std::string_view> lines;
  take_link_lines(state, PORT, FROM, PATH, text, lines);
  return {lines.begin(), lines.end()};
}

std::string key_of(int32_t port, std::string_view call_from, std::string_view path) {
  // Starts non-empty to prove that link_key replaces the contents instead of appending to them.
  std::string key = "left over";
  link_key(port, call_from, path, key);
  return key;
}

// Covers a second digit being ignored, a later '-' without a digit being passed over, an empty
// call part and the line-by-line search.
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
    // The guard keeps a mismatch in presence a plain test failure; reading an empty optional would
    // be undefined.
    if (split.ssid && c.ssid) {
      EXPECT_EQ(*split.ssid, *c.ssid) << c.call_from;
    }
  }
}

// The cases cover each character that ends the token, a token ended by the end of the text, an
// empty token that still adds the comma, and "via" or "VIA", which do not count.
TEST(FramePath, TakesTheFirstViaToken) {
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

// Non-ASCII input is written as UTF-8 bytes, so the test does not depend on the source encoding.
TEST(UpperText, MapsAsciiAndUnicodeLetters) {
  EXPECT_EQ(upper_text("n0call-9 wide1-1*"), "N0CALL-9 WIDE1-1*");
  EXPECT_EQ(upper_text("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été
  // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
  // would become part of \x9F.
  EXPECT_EQ(upper_text("stra\xC3\x9F"
                       "e"),
            "STRASSE");                           // ß
  EXPECT_EQ(upper_text("\xEF\xAC\x81"), "FI");    // ligature fi
  EXPECT_EQ(upper_text("\xCE\xB1"), "\xCE\x91");  // Greek alpha
  // The replacement character and the euro sign have no upper case and must come through
  // unchanged.
  EXPECT_EQ(upper_text("\xEF\xBF\xBD\xE2\x82\xAC"), "\xEF\xBF\xBD\xE2\x82\xAC");
}

TEST(NodesDestination, MatchesAnyCaseAnywhere) {
  for (const char* to : {"NODES", "nodes", "NoDeS", "XNODES1", "xnodes1"}) {
    EXPECT_TRUE(is_nodes_destination(to)) << to;
  }
  // Long s upper-cases to S.
  EXPECT_TRUE(is_nodes_destination("node\xC5\xBF"));
  // Near misses: a word cut short, a zero in place of the O, a space inside and an empty
  // destination.
  for (const char* to : {"APRS", "NODE", "N0DES", "NODE S", ""}) {
    EXPECT_FALSE(is_nodes_destination(to)) << to;
  }
}

// The swapped pairs must give the same key, which is what lets both directions of a connection
// share pending text.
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
    // A fresh state for each case keeps one case's tail from starting the next case's first line.
    MonitorState state;
    EXPECT_EQ(take_lines(state, c.text), c.lines) << c.text;
    // An absent entry is read as empty text, so this check alone does not tell a removed entry
    // from an empty one; OnlyLinksWithPendingTextHaveAnEntry does.
    std::string pending = state.links.contains(KEY) ? state.links.at(KEY) : "";
    EXPECT_EQ(pending, c.pending) << c.text;
  }
}

TEST(TakeLines, PendingTextStartsTheNextFrameOfTheSameLink) {
  // The unrelated entry must still hold "keep" after all the calls.
  MonitorState state{.links = {{"other", "keep"}}};
  EXPECT_THAT(take_lines(state, "header\rhel"), ElementsAre("header"));
  EXPECT_EQ(state.links.at(KEY), "hel");
  // No line end yet, so "hel" and "lo" just join; the next call completes them to "hello world".
  EXPECT_THAT(take_lines(state, "lo"), IsEmpty());
  EXPECT_THAT(take_lines(state, " world\r\nnext"), ElementsAre("hello world"));
  EXPECT_EQ(state.links.at(KEY), "next");
  EXPECT_EQ(state.links.at("other"), "keep");
}

TEST(TakeLines, PendingTextIsCappedUntilTheNextLineEnd) {
  MonitorState state;
  const std::string chunk(1000, 'x');
  // 200 chunks of 1000 bytes make 200000, well past the cap of 65536, and none of them holds a
  // line end.
  for (int i = 0; i < 200; ++i) EXPECT_THAT(take_lines(state, chunk), IsEmpty());
  EXPECT_EQ(state.links.at(KEY).size(), MAX_PENDING_TEXT);

  // The line end of the overlong line ends the truncated line; what follows
  // is kept again.
  std::vector<std::string> lines = take_lines(state, "dropped\rnext\rtail");
  // "dropped" finds no room left, but its CR still ends the full line, and "next" then starts with
  // the whole cap free.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(MAX_PENDING_TEXT, 'x'));
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(state.links.at(KEY), "tail");

  // One frame holding more than the cap within a line is cut the same way.
  std::vector<std::string> big = take_lines(state, std::string(MAX_PENDING_TEXT, 'y') + "\r");
  ASSERT_EQ(big.size(), 1u);
  // The pending "tail" uses 4 bytes of the cap, so the last 4 of the y's are cut.
  EXPECT_EQ(big[0], "tail" + std::string(MAX_PENDING_TEXT - 4, 'y'));
  EXPECT_TRUE(state.links.empty());

  // So is a fresh link's line, and the tail it leaves.
  std::vector<std::string> fresh = take_lines(state, std::string(MAX_PENDING_TEXT + 5, 'z') + "\r" +
                                                         std::string(MAX_PENDING_TEXT + 5, 't'));
  // This link has no entry at the start, so the cap is checked here without earlier text; 5 bytes
  // are lost from the line and 5 from the tail.
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0], std::string(MAX_PENDING_TEXT, 'z'));
  EXPECT_EQ(state.links.at(KEY), std::string(MAX_PENDING_TEXT, 't'));
}

// The expected texts show where spacing survives: a bracket returned whole keeps its double spaces
// and tabs, while one rebuilt from words gets single spaces.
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
    // Filled beforehand so that text from an earlier use showing up in the result would fail the
    // test.
    std::string scratch = "left over";
    EXPECT_EQ(classify_header(c.header, scratch), c.frame_type) << c.header;
  }
}

}  // namespace

// Only links with pending text have an entry; one emptied by a line end goes.
TEST(TakeLines, OnlyLinksWithPendingTextHaveAnEntry) {
  MonitorState state;
  EXPECT_THAT(take_lines(state, "line\r"), ElementsAre("line"));
  EXPECT_TRUE(state.links.empty());
  EXPECT_THAT(take_lines(state, "tail"), IsEmpty());
  // Comparing the whole map also catches a stray entry under some other key.
  EXPECT_EQ(state.links, (LinkBuffers{{KEY, "tail"}}));
  EXPECT_THAT(take_lines(state, " end\r"), ElementsAre("tail end"));
  EXPECT_TRUE(state.links.empty());
}

// A link's text goes under its own key whether or not other links have text
// pending (without any, the map is not looked at until text stays pending),
// and another link's pending text never joins it.
TEST(TakeLines, LinkLinesGoUnderTheLinksKey) {
  // Runs the same steps with an empty map and with one that already holds another link's text, as
  // the two take different ways through take_link_lines.
  for (bool others_pending : {false, true}) {
    MonitorState state;
    if (others_pending) state.links.emplace("p0:OTHER+X", "waiting");
    std::vector<std::string_view> lines;
    take_link_lines(state, 0, "N0CALL-9", "APRS,WIDE1-1", "head\rhel", lines);
    EXPECT_THAT(lines, ElementsAre("head"));
    // The key is built separately by link_key, so this checks that both functions agree on it.
    EXPECT_EQ(state.links.at(key_of(0, "N0CALL-9", "APRS,WIDE1-1")), "hel");
    // Emptied before each further call, so every check sees the lines of one call.
    lines.clear();
    take_link_lines(state, 0, "N0CALL-9", "APRS,WIDE1-1", "lo\r", lines);
    EXPECT_THAT(lines, ElementsAre("hello"));
    // The line end removed this link's entry; what may remain is the other link's text.
    EXPECT_EQ(state.links.size(), others_pending ? 1u : 0u);
    lines.clear();
    // The same two ends on another port form another link, whose line must come out with nothing
    // in front of it.
    take_link_lines(state, 1, "N0CALL-9", "APRS,WIDE1-1", "fresh\r", lines);
    EXPECT_THAT(lines, ElementsAre("fresh"));
  }
}
