#include "inputs/quiet_retries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/capture.h"

namespace {

// One attempt: its reason, or empty for one that connects, and what it adds
// to standard output and standard error in the journal.
struct Step {
  std::string reason;
  std::string out;
  std::string err;
};

// A reason that changes is printed again and counts from one; the attempts
// held back are counted in the line of the connection that ends them.
TEST(QuietRetries, AnotherReasonIsPrintedAndCountsAgain) {
  const std::string OPEN = "<6>Connecting\n";
  const std::vector<Step> steps = {
      {"refused", OPEN, "<4>Failed: refused\n"},
      {"refused", OPEN, "<4>Failed: refused\n"},
      {"refused", OPEN, "<4>Failed: refused\n"},
      {"refused", "", ""},
      {"timed out", OPEN, "<4>Failed: timed out\n"},
      {"timed out", OPEN, "<4>Failed: timed out\n"},
      {"refused", OPEN, "<4>Failed: refused\n"},
      {"refused", OPEN, "<4>Failed: refused\n"},
      {"refused", OPEN, "<4>Failed: refused\n"},
      {"refused", "", ""},
      {"refused", "", ""},
      {"", OPEN + "<6>Connected after 1 min 0 s down (11 attempts failed)\n", ""},
      {"refused", OPEN, "<4>Failed: refused\n"},
  };
  CapturedConsole captured;
  captured.console.out_journal = captured.console.err_journal = true;
  QuietRetries q{.on = true};
  std::string out, err;
  int64_t now = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(now);
    retries_opening(q, captured.console, "Connecting", now);
    now += 5000;
    if (step.reason.empty()) {
      retries_connected(q, captured.console, now);
    } else {
      const bool said = retries_failed(q, captured.console, "Failed: ", step.reason, now, 0);
      EXPECT_EQ(said, !step.err.empty());
    }
    out += step.out;
    err += step.err;
    EXPECT_EQ(captured.out(), out);
    EXPECT_EQ(captured.err(), err);
  }
}

// Off the journal nothing is held back, however long the engine is away.
TEST(QuietRetries, OffTheJournalEveryLineIsPrinted) {
  CapturedConsole captured;
  QuietRetries q;
  for (int64_t now = 0; now < 2 * QUIET_SUMMARY_MS; now += 5000) {
    retries_opening(q, captured.console, "Connecting", now);
    EXPECT_TRUE(retries_failed(q, captured.console, "Failed: ", "refused", now, 0));
  }
  retries_opening(q, captured.console, "Connecting", 2 * QUIET_SUMMARY_MS);
  retries_connected(q, captured.console, 2 * QUIET_SUMMARY_MS);
  std::string out, err;
  for (int64_t now = 0; now < 2 * QUIET_SUMMARY_MS; now += 5000) {
    out += "Connecting\n";
    err += "Failed: refused\n";
  }
  EXPECT_EQ(captured.out(), out + "Connecting\n");
  EXPECT_EQ(captured.err(), err);
}

TEST(QuietRetries, DownTimeAndSinceTexts) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 s"},
      {59999, "59 s"},
      {60000, "1 min 0 s"},
      {725000, "12 min 5 s"},
      {3720000, "1 h 2 min"},
      {(3 * 86400 + 4 * 3600 + 59) * int64_t{1000}, "3 d 4 h"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(down_time_text(ms), text) << ms;
  EXPECT_EQ(utc_time_text(1798952907), "2027-01-03 05:08:27 UTC");
}

}  // namespace
