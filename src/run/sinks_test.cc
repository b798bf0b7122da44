#include "run/sinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/capture.h"
#include "fixtures/process.h"
#include "run/handle_frame.h"

namespace {

// An output added the way every sink is: a record of its few functions. This
// one keeps what it was handed.
struct Seen {
  std::vector<std::string> records;
  std::vector<std::string> frames;
  std::vector<std::string> positions;
};

Sink recording_sink(Seen& seen) {
  return Sink{.reads_positions = true,
              .on_record =
                  [&seen](std::span<const uint8_t>, const AgwpeFrame& record, std::string_view) {
                    seen.records.push_back(callsign_text(record.call_from));
                  },
              .on_frame =
                  [&seen](const SinkFrame& f) {
                    seen.frames.emplace_back(f.frame.call_from);
                    seen.positions.push_back(f.position.latitude + "," + f.position.longitude);
                  }};
}

TEST(Sinks, ANewSinkGetsEveryRecordAndEveryFrameThatPassedTheGates) {
  CapturedConsole out;
  Cli cli;
  RunState run{.cli = cli, .console = out.console};
  ASSERT_TRUE(set_up_sinks(run));
  Seen seen;
  add_sink(run, recording_sink(seen));

  const std::string header = " 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=20 >[14:03:09]\r";
  FrameScratch path;
  for (const auto& [port, from, to, data] :
       std::vector<std::tuple<int, std::string, std::string, std::string>>{
           {0, "N0CALL-9", "APRS", header + "!4903.50N/07201.75W-\r"},
           {1, "N0CALL-8", "APRS", header + "other channel\r"},
           {0, "N0CALL-7", "NODES", header + "dropped by its destination\r"},
           {0, "N0CALL-9", "APRS", header + "no position this time\r"},
       }) {
    std::vector<uint8_t> raw = frame_bytes(port, 'U', from, to, data);
    AgwpeFrame frame;
    ASSERT_TRUE(parse_frame_into(raw, frame));
    handle_frame(raw, frame, run, path);
  }
  EXPECT_EQ(seen.records,
            (std::vector<std::string>{"N0CALL-9", "N0CALL-8", "N0CALL-7", "N0CALL-9"}));
  EXPECT_EQ(seen.frames, (std::vector<std::string>{"N0CALL-9", "N0CALL-9"}));
  // A sink that reads positions gets the source's last one, also from a frame
  // without one.
  EXPECT_EQ(seen.positions, (std::vector<std::string>{"49.05833333333333,-72.02916666666667",
                                                      "49.05833333333333,-72.02916666666667"}));
  // The console, set up first, listed both before the new sink saw them.
  EXPECT_EQ(count_of(out.out(), "N0CALL-9>APRS <UI>\n"), 2u);
}

}  // namespace
