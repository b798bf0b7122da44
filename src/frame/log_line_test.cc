#include "frame/log_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 2027-01-03T05:08:27.123Z
constexpr int64_t SOME_MS = 1798952907123;

struct Address {
  std::string call;
  int ssid = 0;
  bool repeated = false;
};

// The address field of a command frame: destination C bit set, reserved bits
// set, H bits as given.
Bytes addresses(const Address& destination, const Address& source,
                const std::vector<Address>& hops) {
  Bytes out;
  std::vector<Address> all = {destination, source};
  all.insert(all.end(), hops.begin(), hops.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string call = all[i].call;
    call.resize(6, ' ');
    for (char ch : call) out.push_back(static_cast<uint8_t>(ch << 1));
    uint8_t ssid = static_cast<uint8_t>(0x60 | all[i].ssid << 1);
    if (i == 0 || all[i].repeated) ssid |= 0x80;
    if (i + 1 == all.size()) ssid |= 0x01;
    out.push_back(ssid);
  }
  return out;
}

Bytes ui_frame(const Address& destination, const Address& source, const std::vector<Address>& hops,
               const Bytes& info) {
  Bytes out = addresses(destination, source, hops);
  out.insert(out.end(), {0x03, 0xF0});
  out.insert(out.end(), info.begin(), info.end());
  return out;
}

Bytes text(std::string_view t) {
  return Bytes(t.begin(), t.end());
}

std::string line_of(const Bytes& ax25, int channel = 0, int64_t ms = SOME_MS) {
  std::string out;
  append_log_line(out, ms, channel, ax25);
  return out;
}

TEST(LogLine, WritesTheTimeChannelTnc2PathAndInformation) {
  const Bytes frame = ui_frame({"APRS"}, {"N0CALL", 9}, {{"WIDE1", 1, true}, {"WIDE2", 1}},
                               text("!4903.50N/07201.75W-Test beacon"));
  EXPECT_EQ(line_of(frame),
            "2027-01-03T05:08:27.123Z 0 N0CALL-9>APRS,WIDE1-1*,WIDE2-1:"
            "!4903.50N/07201.75W-Test beacon\n");
  EXPECT_EQ(line_of(frame, 3, 0).substr(0, 27), "1970-01-01T00:00:00.000Z 3 ");
  // A leap day, and the last millisecond of a year.
  EXPECT_EQ(line_of(frame, 0, 1709164800999).substr(0, 24), "2024-02-29T00:00:00.999Z");
  EXPECT_EQ(line_of(frame, 0, 1735689599999).substr(0, 24), "2024-12-31T23:59:59.999Z");
}

TEST(LogLine, EscapesControlBytesDeleteAndTheLeadOnly) {
  const Bytes info = {'a', '<', 0x00, 0x0D, 0x0A, 0x1F, ' ', 0x7E, 0x7F, 0x80, 0xC3, 0xA9, 0xFF};
  EXPECT_EQ(line_of(ui_frame({"APRS"}, {"N0CALL"}, {}, info)),
            "2027-01-03T05:08:27.123Z 0 N0CALL>APRS:"
            "a<0x3c><0x00><0x0d><0x0a><0x1f> ~<0x7f>\x80\xC3\xA9\xFF\n");
}

TEST(LogLine, RoundTripsEveryInformationByteMarksAndSsids) {
  Bytes every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<uint8_t>(b));
  std::vector<Address> eight;
  for (int i = 0; i < 8; ++i) eight.push_back({"HOP" + std::to_string(i), i, i < 5});
  const std::vector<Bytes> frames = {
      ui_frame({"APRS"}, {"N0CALL", 9}, {}, every_byte),
      ui_frame({"APRS"}, {"N0CALL", 9}, {}, {}),
      ui_frame({"APRS"}, {"N0CALL", 9}, {}, text("<0x41> looks like an escape")),
      ui_frame({"APRS"}, {"N0CALL", 9}, {}, text("<IGATE,MSG_CNT=1>")),
      ui_frame({"APZ", 15}, {"A", 1}, {{"WIDE1", 1}, {"WIDE2", 2}}, text(">status")),
      ui_frame({"APZ"}, {"A", 10}, {{"RELAY", 0, true}, {"WIDE2", 2}}, text(">x")),
      ui_frame({"APZ"}, {"A", 15}, {{"R1", 0, true}, {"R2", 3, true}}, text(">x")),
      ui_frame({"CQ"}, {"N0CALL", 5}, eight, every_byte),
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string line = line_of(frames[i], 7);
    const auto record = parse_log_line(line);
    ASSERT_TRUE(record) << record.error() << " in " << line;
    EXPECT_EQ(record->unix_ms, SOME_MS);
    EXPECT_EQ(record->channel, 7);
    EXPECT_EQ(record->kind, LogKind::UI);
    EXPECT_EQ(record->ax25, frames[i]);
    EXPECT_EQ(record->addresses, line.substr(27, line.find(':', 27) - 27));
    // The line without its line feed reads the same.
    EXPECT_EQ(parse_log_line(std::string_view(line).substr(0, line.size() - 1))->ax25, frames[i]);
  }
  const auto last = parse_log_line(line_of(frames.back()));
  EXPECT_EQ(last->addresses, "N0CALL-5>CQ,HOP0,HOP1-1,HOP2-2,HOP3-3,HOP4-4*,HOP5-5,HOP6-6,HOP7-7");
}

TEST(LogLine, OtherFramesGiveTheirTypeAsTheListingNamesIt) {
  const Bytes heads = addresses({"N0CALL", 1}, {"N0CALL"}, {{"RELAY", 0, true}});
  const auto with = [&heads](Bytes rest) {
    Bytes out = heads;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  struct Case {
    Bytes frame;
    std::string type;
  };
  const Case cases[] = {
      {with({0x32, 0xF0, 'h', 'i'}), "I S1 R1"},
      {with({0x41}), "RR R2"},
      {with({0x3F}), "SABM"},
      {with({0x53}), "DISC"},
      {with({0x03, 0xCF, 0x01}), "UI"},  // a UI frame of another protocol
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string line = line_of(c.frame);
    EXPECT_EQ(line, "2027-01-03T05:08:27.123Z 0 N0CALL>N0CALL-1,RELAY*:<" + c.type + ">\n");
    const auto record = parse_log_line(line);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->kind, LogKind::OTHER);
    EXPECT_EQ(record->frame_type, c.type);
    EXPECT_EQ(record->addresses, "N0CALL>N0CALL-1,RELAY*");
    EXPECT_TRUE(record->ax25.empty());
  }
  EXPECT_EQ(line_of(Bytes(20, 0x88)), "");  // no address field: no line
}

TEST(LogLine, RefusesLinesItDoesNotWrite) {
  const std::string good = "2027-01-03T05:08:27.123Z 0 N0CALL-9>APRS,WIDE1-1*:x";
  ASSERT_TRUE(parse_log_line(good));
  const std::string bad[] = {
      "",
      "2027-01-03 05:08:27.123Z 0 N0CALL-9>APRS:x",
      "2027-13-03T05:08:27.123Z 0 N0CALL-9>APRS:x",
      "2027-02-29T05:08:27.123Z 0 N0CALL-9>APRS:x",
      "2027-01-03T24:08:27.123Z 0 N0CALL-9>APRS:x",
      "2027-01-03T05:08:27.12Z 0 N0CALL-9>APRS:x",
      "2027-01-03T05:08:27.123Z x N0CALL-9>APRS:x",
      "2027-01-03T05:08:27.123Z 256 N0CALL-9>APRS:x",
      "2027-01-03T05:08:27.123Z 0 N0CALL-9 APRS:x",
      "2027-01-03T05:08:27.123Z 0 N0CALL-9>APRS",
      "2027-01-03T05:08:27.123Z 0 N0CALL-16>APRS:x",
      "2027-01-03T05:08:27.123Z 0 N0CALLX>APRS:x",
      "2027-01-03T05:08:27.123Z 0 >APRS:x",
      "2027-01-03T05:08:27.123Z 0 N0CALL>APRS,:x",
      "2027-01-03T05:08:27.123Z 0 N0CALL>APRS,A,B,C,D,E,F,G,H,I:x",
      "2027-01-03T05:08:27.123Z 0 N0CALL>APRS:<0x3G>",
      "2027-01-03T05:08:27.123Z 0 N0CALL>APRS:<0x3C>",
      "2027-01-03T05:08:27.123Z 0 N0CALL>APRS:x<0x3c",
      "2027-01-03T05:08:27.123Z 0 N0CALL>APRS:a\tb",
      "2027-01-03T05:08:27.123Z 0 N0CALL>APRS:<>",
      "2027-01-03T05:08:27.123Z 0 N0CALL>APRS:<UI",
  };
  for (const std::string& line : bad) EXPECT_FALSE(parse_log_line(line)) << line;
}

}  // namespace
