/*
 * Checks the whole status line for singular and plural counts and for the parts that can be
 * missing.
 */
#include "outputs/notify_sink.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusText, NamesTheLinkTheCountsAndTheIgate) {
  struct Case {
    bool up;
    double frames, stations;
    std::optional<bool> igate;
    const char* text;
  };
  // An empty igate drops the iGate part, while false still prints "not logged in"; -1 stations
  // drops theirs.
  const Case cases[] = {
      {false, 0, -1, {}, "Not connected (connecting), 0 frames heard"},
      {true, 1, 1, {}, "Connected, 1 frame heard, 1 station in the last hour"},
      {true, 1234, 56, true,
       "Connected, 1234 frames heard, 56 stations in the last hour, iGate logged in"},
      {true, 2, -1, false, "Connected, 2 frames heard, iGate not logged in"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.up, c.frames, c.stations, c.igate), c.text);
}

}  // namespace
