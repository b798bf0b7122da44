#include "frame/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The listing as plain concatenation spells it, to hold the in-place copy
// against. Under assertions (a build without NDEBUG) every case also checks
// the size computed in advance against the bytes written.
std::string expected_listing(const MonitorFrame& f, std::string_view shown_from,
                             std::string_view shown_path) {
  std::string text = std::string(f.time_of_day) + " " + std::string(shown_from) + ">" +
                     std::string(shown_path) + " <" + std::string(f.frame_type) + ">\n";
  for (std::size_t i = 1; i < f.lines.size(); ++i) text += std::string(f.lines[i]) + "\n";
  return text;
}

TEST(AppendFrameReport, WritesExactlyTheListingAfterWhatTheTextHeld) {
  // A call sign that is not plain goes through terminal_safe.
  const std::string_view unsafe_call =
      "N0\x1B"
      "CALL";
  const std::string_view shown_unsafe_call =
      "N0\xEF\xBF\xBD"
      "CALL";
  const std::vector<std::vector<std::string_view>> line_sets = {
      {},
      {"1:Fm N0CALL To APRS <UI pid=F0 Len=4 >[14:03:09]"},
      {"header", "one", "", "a longer information line, longer than any other piece"},
  };
  for (const bool plain : {true, false}) {
    for (const std::string_view frame_type : {std::string_view{}, std::string_view("I R2 S5")}) {
      for (const auto& lines : line_sets) {
        MonitorFrame f;
        f.time_of_day = "14:03:09";
        f.plain_calls = plain;
        f.call_from = plain ? "N0CALL-9" : unsafe_call;
        f.path = plain ? "APRS,WIDE1-1" : std::string_view{};
        f.frame_type = frame_type;
        f.lines = lines;
        const std::string listing =
            expected_listing(f, plain ? f.call_from : shown_unsafe_call, f.path);
        for (const std::string before : {"", "kept\n"}) {
          std::string text = before;
          append_frame_report(f, text);
          EXPECT_EQ(text, before + listing) << plain << " " << frame_type << " " << lines.size();
        }
      }
    }
  }
}

}  // namespace
