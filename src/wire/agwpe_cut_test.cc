#include "wire/agwpe_cut.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A header announcing `data_len` bytes, followed by that many when it is a
// length an engine could send (an impossible one gets none, so that a 32-bit
// test holds no 2 GiB payload).
std::vector<uint8_t> frame(std::vector<uint8_t> head, uint32_t data_len, uint8_t fill) {
  head.resize(36, fill);
  for (int i = 0; i < 4; ++i) head[28 + i] = static_cast<uint8_t>(data_len >> (8 * i));
  head.resize(36 + (data_len <= static_cast<uint32_t>(MAX_DATA_LEN) ? data_len : 0), 'd');
  return head;
}

struct Cut {
  std::vector<std::vector<uint8_t>> raws;
  std::vector<int32_t> ports;
  size_t consumed = 0;
  std::optional<FrameError> lost;
};

Cut cut_all(const std::vector<uint8_t>& bytes) {
  Cut cut;
  AgwpeFrame frame;
  CutOutcome outcome =
      cut_frames(bytes, frame, [&](std::span<const uint8_t> raw, const AgwpeFrame& f) {
        cut.raws.emplace_back(raw.begin(), raw.end());
        cut.ports.push_back(f.channel);
      });
  cut.consumed = outcome.used;
  cut.lost = outcome.lost;
  return cut;
}

TEST(CutFrames, CutsCompleteFramesInOrderAndLeavesTheRest) {
  auto a = frame({1, 0, 0, 0}, 5, 0);
  auto b = frame({2, 0, 0, 0}, 0, 0);
  auto c = frame({3, 0, 0, 0}, 9, 0);
  std::vector<uint8_t> bytes = a;
  bytes.insert(bytes.end(), b.begin(), b.end());
  bytes.insert(bytes.end(), c.begin(), c.begin() + 40);  // the start of the next frame
  Cut cut = cut_all(bytes);
  EXPECT_EQ(cut.ports, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(cut.raws.size(), 2u);
  EXPECT_EQ(cut.raws[0], a);
  EXPECT_EQ(cut.raws[1], b);
  EXPECT_EQ(cut.consumed, a.size() + b.size());
  EXPECT_FALSE(cut.lost);
  EXPECT_EQ(cut_all(std::vector<uint8_t>(35, 0)).consumed, 0u);
}

// A header that announces a negative length or more than MAX_DATA_LEN stops
// the cutting: the frames before it are cut, it and everything after it are
// not, and why is told once. MAX_DATA_LEN itself is a length still waited for.
TEST(CutFrames, AnImpossibleLengthLosesTheFramingThere) {
  auto good = frame({7, 0, 0, 0}, 3, 0);
  const struct {
    uint32_t data_len;
    const char* message;
  } cases[] = {
      {0xFFFFFFFFu, "Invalid data length -1 in frame header"},
      {0x80000000u, "Invalid data length -2147483648 in frame header"},
      {0x7FFFFFFFu, "Invalid data length 2147483647 in frame header"},
      {MAX_DATA_LEN + 1, "Invalid data length 1048577 in frame header"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    auto bad = frame({0, 0, 0, 0, 'U'}, c.data_len, 0);
    bad.resize(HEADER_LEN);
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    bytes.insert(bytes.end(), good.begin(), good.end());
    Cut cut = cut_all(bytes);
    EXPECT_EQ(cut.ports, (std::vector<int32_t>{7})) << c.message;
    EXPECT_EQ(cut.consumed, good.size()) << c.message;
    ASSERT_TRUE(cut.lost) << c.message;
    EXPECT_EQ(cut.lost->kind, FrameErrorKind::MALFORMED);
    EXPECT_EQ(frame_error_text(*cut.lost), c.message);
  }
  auto largest = frame({0, 0, 0, 0, 'U'}, MAX_DATA_LEN, 0);
  largest.resize(HEADER_LEN + 10);
  Cut waiting = cut_all(largest);
  EXPECT_EQ(waiting.consumed, 0u);
  EXPECT_FALSE(waiting.lost);
}

}  // namespace
