#include "agwpe/cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "fixtures/capture.h"

namespace {

std::vector<uint8_t> frame(std::vector<uint8_t> head, uint32_t data_len, uint8_t fill) {
  head.resize(36, fill);
  for (int i = 0; i < 4; ++i) head[28 + i] = static_cast<uint8_t>(data_len >> (8 * i));
  head.resize(36 + (data_len < 0x80000000u ? data_len : 0), 'd');
  return head;
}

struct Cut {
  std::vector<std::vector<uint8_t>> raws;
  std::vector<int32_t> ports;
  size_t consumed = 0;
};

Cut cut_all(const std::vector<uint8_t>& bytes, Console& console) {
  Cut cut;
  AgwpeFrame frame;
  cut.consumed = cut_frames(
      bytes, frame,
      [&](std::span<const uint8_t> raw, const AgwpeFrame& f) {
        cut.raws.emplace_back(raw.begin(), raw.end());
        cut.ports.push_back(f.port);
      },
      console);
  return cut;
}

TEST(CutFrames, CutsCompleteFramesInOrderAndLeavesTheRest) {
  auto a = frame({1, 0, 0, 0}, 5, 0);
  auto b = frame({2, 0, 0, 0}, 0, 0);
  auto c = frame({3, 0, 0, 0}, 9, 0);
  std::vector<uint8_t> bytes = a;
  bytes.insert(bytes.end(), b.begin(), b.end());
  bytes.insert(bytes.end(), c.begin(), c.begin() + 40);  // the start of the next frame
  CapturedConsole console;
  Cut cut = cut_all(bytes, console.console);
  EXPECT_EQ(cut.ports, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(cut.raws.size(), 2u);
  EXPECT_EQ(cut.raws[0], a);
  EXPECT_EQ(cut.raws[1], b);
  EXPECT_EQ(cut.consumed, a.size() + b.size());
  EXPECT_EQ(cut_all(std::vector<uint8_t>(35, 0), console.console).consumed, 0u);
  EXPECT_EQ(console.err(), "");
}

// The format has no start marker, so after a negative length the cutter can
// only drop a byte at a time; it finds the next frame again when every
// shifted header in between also has a negative length. That needs a frame
// whose first 31 bytes are all 0x80 or more: a negative port, such header
// bytes and a length of at least 0x808080.
TEST(CutFrames, NegativeLengthIsReportedAndTheStreamResynchronises) {
  std::vector<uint8_t> bad = frame({0, 0, 0, 0, 'U'}, 0xFFFFFFFFu, 0xFF);
  std::vector<uint8_t> good =
      frame({0xFE, 0xFF, 0xFF, 0xFF, 0xE9, 0x80, 0xF0, 0x80}, 0x808080, 0xC3);
  std::vector<uint8_t> bytes = bad;
  bytes.insert(bytes.end(), good.begin(), good.end());
  CapturedConsole console;
  Cut cut = cut_all(bytes, console.console);
  ASSERT_EQ(cut.ports, (std::vector<int32_t>{-2}));
  EXPECT_TRUE(cut.raws[0] == good);
  EXPECT_EQ(cut.consumed, bytes.size());
  std::string text = console.err();
  EXPECT_TRUE(text.starts_with("Parsing error: Invalid data length -1 in frame header\n")) << text;
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, bad.size());  // one report per dropped byte
}

}  // namespace
