/*
 * Feeds the same frames to quick_report and to the full decoding, interpret_frame followed by
 * frame_report_text, and requires equal results. A table of frames states which ones the quick way
 * must accept, and each is tried under three option sets. A separate test covers the one condition
 * that lies outside the frame, pending text in the link buffers.
 */
#include "monitor/quick_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monitor/handle_frame.h"
#include "monitor/monitor_parse.h"
#include "monitor/report.h"
#include "monitor/test_frames.h"

namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A frame that a gate drops still counts as plain here; only NOT_PLAIN makes the flag false.
struct Case {
  std::string name;
  AgwpeFrame frame;
  bool plain;  // whether the one-pass lane takes it
};

std::vector<Case> cases() {
  const std::string ui =
      " 1:Fm N0CALL-9 To APRS Via WIDE1-1,WIDE2-1 <UI pid=F0 Len=32 PF=0 >[04:23:29]\r";
  const std::string i_frame = " 1:Fm N0CALL To N0CALL-2 <I R2 S5 pid=F0 Len=12 >[14:03:09]\r";
  // The text before the NUL must end in a line end, because quick_report strips closing NULs first
  // and then looks at the last byte.
  std::string nul_ended = ui + "!4903.50N/07201.75W-Test beacon\n\r";
  nul_ended.push_back('\0');
  // The row pairs sit on the limits: "<UI>\r" and 63 short lines make 64 line ends, which just
  // fit, and one more does not. Frames meant to be refused use port 0, as the channel gate comes
  // first and would answer DROPPED for another port.
  return {
      {"engine's ui frame", frame_of(0, "N0CALL-9", "APRS", nul_ended), true},
      {"i frame, CR LF lines", frame_of(0, "N0CALL", "N0CALL-2", i_frame + "one\r\ntwo\r\n"), true},
      {"header only", frame_of(0, "N0CALL-2", "N0CALL", " 1:Fm N0CALL-2 To N0CALL <RR R3 >\r"),
       true},
      {"blank lines and TAB", frame_of(0, "A", "B", "\r\n<SABM P>\r\r\na\tb\n"), true},
      {"via only in a later line", frame_of(0, "A", "B", "<UI>\rgo Via X1,Y2 now\r"), true},
      {"empty via token", frame_of(0, "A", "APRS", "x Via <UI pid=F0>\r"), true},
      {"last '<' without '>'", frame_of(0, "A", "B", "1:Fm A To B <UI pid=F0> <oops \rinfo\r"),
       true},
      {"full-length call signs", frame_of(0, "ABCDEFGHIJ", "KLMNOPQRST", "<UI>\rx\r"), true},
      {"empty call signs", frame_of(0, "", "", "<UI>\rx\r"), true},
      {"xid", frame_of(0, "A", "B", "<XID P>\rx\r"), true},
      {"nodes", frame_of(0, "A", "XNODES1", "<UI>\rx\r"), true},
      {"relayed position", frame_of(0, "A", "APRS", "<UI>\r}B>C,TCPIP*:!4903.50N/07201.75W-\r"),
       true},
      {"another channel", frame_of(3, "A", "B", "<UI>\rx\r"), true},
      {"text left pending", frame_of(0, "A", "B", "<UI>\rtail"), false},
      {"no data", frame_of(0, "A", "B", ""), false},
      {"a dropped byte", frame_of(0, "A", "B", "<UI>\r\x01x\r"), false},
      {"non-ASCII call sign", frame_of(0, "N\xc3\xa9", "B", "<UI>\rx\r"), false},
      {"control in a call sign", frame_of(0, "N0\x1b[2J", "B", "<UI>\rx\r"), false},
      {"DEL in a destination", frame_of(0, "A", "B\x7f", "<UI>\rx\r"), false},
      {"64 line ends", frame_of(0, "A", "B", "<UI>\r" + repeated("x\r", 63)), true},
      {"65 line ends", frame_of(0, "A", "B", "<UI>\r" + repeated("x\r", 64)), false},
      {"longer than a pending text may be",
       frame_of(0, "A", "B", "<UI>\r" + std::string(MAX_PENDING_TEXT, 'x') + "\r"), false},
  };
}

// Everything else, the channel included, keeps its default.
Cli cli_with(bool ui_only, bool debug) {
  Cli cli;
  cli.ui_only = ui_only;
  cli.debug = debug;
  return cli;
}

// For every plain frame and every option set, the one-pass lane gives what the
// full decoding gives: the same gate outcome, the same report (past its local
// time, which may tick over between the two) and the same text, and no link
// buffer is left behind by either.
TEST(QuickReport, AgreesWithTheFullDecoding) {
  for (const Cli& cli : {cli_with(false, false), cli_with(true, false), cli_with(false, true)}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name + (cli.ui_only ? " (ui only)" : "") + (cli.debug ? " (debug)" : ""));
      LinkBuffers none;
      // Old content shows whether the report is cleared: in debug mode nothing is written
      // afterwards, so it would survive.
      std::string report = "stale";
      std::string_view text;
      QuickOutcome outcome = quick_report(c.frame, cli, none, report, text);
      ASSERT_EQ(outcome != QuickOutcome::NOT_PLAIN, c.plain);
      // A refused frame has no result to compare.
      if (!c.plain) continue;

      // The full decoding gets its own buffers, which must still be empty afterwards, since a
      // plain frame ends with a line end and leaves no tail.
      LinkBuffers buffers;
      std::optional<MonitorFrame> full = interpret_frame(c.frame, cli, buffers);
      EXPECT_TRUE(buffers.empty());
      ASSERT_EQ(outcome == QuickOutcome::DECODED, full.has_value());
      // Both ways dropped the frame, so there is neither text nor report.
      if (!full) continue;
      EXPECT_EQ(text, full->text);
      if (cli.debug) {
        EXPECT_EQ(report, "");
      } else {
        std::string expected = frame_report_text(*full);
        // Guards the substr calls below, which skip the eight characters of "HH:MM:SS".
        ASSERT_GT(report.size(), 8u);
        EXPECT_EQ(report.substr(8), expected.substr(8));
      }
    }
  }
}

// With any link's text pending, every frame goes the full way, since its own
// link may be the one waiting.
TEST(QuickReport, PendingTextOfAnyLinkSendsFramesTheFullWay) {
  // The waiting link names neither A nor B, and still blocks the quick way: only emptiness of the
  // buffers is tested.
  const LinkBuffers pending{{"p0:X+Y", "tail"}};
  std::string report;
  std::string_view text;
  // This frame would be decoded if nothing were pending, so the buffers alone cause the refusal.
  EXPECT_EQ(quick_report(frame_of(0, "A", "B", "<UI>\rx\r"), Cli{}, pending, report, text),
            QuickOutcome::NOT_PLAIN);
}

}  // namespace
