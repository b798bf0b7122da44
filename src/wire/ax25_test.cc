/*
 * Feeds AX.25 frames written as hex to the conversion and path functions and compares their
 * results with literal records and paths. One table drives the monitor record test, with a fixed
 * time of day so that the text can be compared byte for byte. Separate tests cover the ten-byte
 * call-sign fields, the channel number, refused input and the repeated-hop mark. The last test
 * joins both wire modules: a converted record is serialized and then read back with parse_frame.
 */
#include "wire/ax25.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passed as the time of day; the expected texts in the table spell it out between their square
// brackets.
constexpr std::string_view TIME = "12:34:56";

// Reads two digits per byte and ignores an odd last digit, so 27 digits give 13 bytes. A pair that
// does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Built from iterators, so NUL bytes inside the data and at its end are kept.
std::string text_of(const std::vector<uint8_t>& data) {
  return {data.begin(), data.end()};
}

// Keeps all ten bytes, padding included, so a test also sees what lies behind the first NUL.
std::string field_text(const std::array<uint8_t, 10>& field) {
  return {field.begin(), field.end()};
}

// Frames written to Direwolf 1.6's KISS port and the monitor records it sent
// for them (data kind 'T' there; the kind it gives received frames here).
// A is the source and B the destination unless the case says otherwise.
struct Case {
  const char* name;
  // Destination first, then source, seven bytes each, with characters shifted left by one bit:
  // 0x84 is 'B', 0x82 is 'A' and 0x40 a blank. In the seventh byte 0x80 is the C bit, the next
  // lower bits hold the SSID, and 0x01 ends the address field.
  const char* frame_hex;
  // 'S' covers supervisory frames and also the unnumbered ones other than UI, such as SABM or
  // DISC.
  char data_kind;
  // A view with its own length, because one case has a NUL inside the information and a plain C
  // string would end there.
  std::string_view text;  // with TIME, the trailing NUL left out
};

// The C bits choose the word before the poll/final bit: set only in the destination (E0, 61) gives
// P, only in the source (60, E1) gives F, and equal bits give PF. In "i taken as modulo 128" the
// control byte 02 is followed by F0 F0; the second F0 stands where information would start, so the
// first is read as a second control byte: S = 02 >> 1 = 1, R = F0 >> 1 = 120. In "rr taken as
// modulo 128" any byte after the control byte is enough: 61 gives R = 48 and F = 1, leaving "b" as
// information.
const Case CASES[] = {
    {"ui command", "844040404040e08240404040406103f06869", 'U',
     " 1:Fm A To B <UI pid=F0 Len=2 P=0 >[12:34:56]\rhi\r"},
    {"ui response", "84404040404060824040404040e103f06869", 'U',
     " 1:Fm A To B <UI pid=F0 Len=2 F=0 >[12:34:56]\rhi\r"},
    {"ui old style 00", "844040404040608240404040406103f06869", 'U',
     " 1:Fm A To B <UI pid=F0 Len=2 PF=0 >[12:34:56]\rhi\r"},
    {"ui old style 11, poll", "844040404040e0824040404040e113f06869", 'U',
     " 1:Fm A To B <UI pid=F0 Len=2 PF=1 >[12:34:56]\rhi\r"},
    {"ui other pid", "844040404040e08240404040406113cf6869", 'U',
     " 1:Fm A To B <UI pid=CF Len=2 P=1 >[12:34:56]\rhi\r"},
    {"ui without pid", "844040404040e08240404040406103", 'U',
     " 1:Fm A To B <UI pid=00 Len=0 P=0 >[12:34:56]\r"},
    {"ui escaped pid", "844040404040e08240404040406103fff0616263", 'U',
     " 1:Fm A To B <UI pid=FF Len=3 P=0 >[12:34:56]\rabc\r"},
    {"i without pid", "844040404040e08240404040406100", 'I',
     " 1:Fm A To B <I S0 R0 pid=0x00 Len=0 P=0 >[12:34:56]\r"},
    {"i modulo 8", "844040404040e082404040404061fef0616263", 'I',
     " 1:Fm A To B <I S7 R7 pid=0xF0 Len=3 P=1 >[12:34:56]\rabc\r"},
    {"i taken as modulo 128", "844040404040e08240404040406102f0f0", 'I',
     " 1:Fm A To B <I S1 R120 pid=0xF0 Len=0 P=0 >[12:34:56]\r"},
    {"rr modulo 8", "84404040404060824040404040e1f1", 'S', " 1:Fm A To B <RR R7 F=1 >[12:34:56]\r"},
    {"rr taken as modulo 128", "84404040404060824040404040e1016162", 'S',
     " 1:Fm A To B <RR R48 F=1 >[12:34:56]\rb\r"},
    {"rnr", "84404040404060824040404040e105", 'S', " 1:Fm A To B <RNR R0 F=0 >[12:34:56]\r"},
    {"rej", "844040404040e08240404040406109", 'S', " 1:Fm A To B <REJ R0 P=0 >[12:34:56]\r"},
    {"srej", "84404040404060824040404040e10d", 'S',
     " 1:Fm A To B <SREJ R0 F=0 Len=0 >[12:34:56]\r"},
    {"srej modulo 128", "84404040404060824040404040e10daabb", 'S',
     " 1:Fm A To B <SREJ R85 F=0 Len=1 >[12:34:56]\r\xbb\r"},
    {"sabme", "844040404040e0824040404040617f", 'S', " 1:Fm A To B <SABME P=1 >[12:34:56]\r"},
    {"sabm with information", "844040404040e0824040404040612f616263", 'S',
     " 1:Fm A To B <SABM P=0 >[12:34:56]\rabc\r"},
    {"disc", "844040404040e08240404040406153", 'S', " 1:Fm A To B <DISC P=1 >[12:34:56]\r"},
    {"dm", "84404040404060824040404040e11f", 'S', " 1:Fm A To B <DM F=1 >[12:34:56]\r"},
    {"ua", "84404040404060824040404040e173", 'S', " 1:Fm A To B <UA F=1 >[12:34:56]\r"},
    {"frmr", "84404040404060824040404040e197616263", 'S',
     " 1:Fm A To B <FRMR F=1 >[12:34:56]\rabc\r"},
    {"xid", "84404040404060824040404040e1bf78797a", 'S',
     " 1:Fm A To B <XID F=1 Len=3 >[12:34:56]\rxyz\r"},
    {"test", "844040404040e082404040404061f37465", 'S',
     " 1:Fm A To B <TEST P=1 Len=2 >[12:34:56]\rte\r"},
    {"u other", "844040404040e08240404040406127", 'S', " 1:Fm A To B <U other??? >[12:34:56]\r"},
    {"one digipeater, repeated", "84404040404060824040404040e0ae92888a6240e303f078", 'U',
     " 1:Fm A To B Via WIDE1-1 <UI pid=F0 Len=1 F=0 >[12:34:56]\rx\r"},
    {"eight digipeaters",
     "84404040404060824040404040e0886040404040e0886240404040e2886440404040e48866404040406688684040"
     "404068886a404040406a886c404040406c886e404040406f03f078",
     'U',
     " 1:Fm A To B Via D0,D1-1,D2-2,D3-3,D4-4,D5-5,D6-6,D7-7 <UI pid=F0 Len=1 F=0 "
     ">[12:34:56]\rx\r"},
    {"ssid 15, six characters", "828486888a8cfea262a24040407f03f078", 'U',
     " 1:Fm Q1Q-15 To ABCDEF-15 <UI pid=F0 Len=1 P=0 >[12:34:56]\rx\r"},
    {"lower case and inner blank kept", "824084404040e0c2c440404040e103f078", 'U',
     " 1:Fm ab To A B <UI pid=F0 Len=1 PF=0 >[12:34:56]\rx\r"},
    {"nul kept in the information", "844040404040e08240404040406103f0610062", 'U',
     std::string_view(" 1:Fm A To B <UI pid=F0 Len=3 P=0 >[12:34:56]\ra\0b\r", 50)},
};

TEST(Ax25ToMonitorFrame, GivesTheEnginesRecordForEveryKindOfFrame) {
  AgwpeFrame frame;
  for (const Case& c : CASES) {
    // Names the case in each failure, since the assertions are shared by the whole table.
    SCOPED_TRACE(c.name);
    frame.data.assign(500, 'x');  // a record used before: nothing of it may remain
    auto ok = ax25_to_monitor_frame(from_hex(c.frame_hex), 0, TIME, frame);
    ASSERT_TRUE(ok) << ok.error();
    // The closing NUL is part of the record's data, so it is added here to the text the table
    // leaves without it.
    EXPECT_EQ(text_of(frame.data), std::string(c.text) + '\0');
    // The length must be taken after the closing NUL is appended; otherwise a reader of the stream
    // would cut the record one byte short.
    EXPECT_EQ(frame.data_len, static_cast<int32_t>(frame.data.size()));
    EXPECT_EQ(frame.data_kind, c.data_kind);
    EXPECT_EQ(frame.channel, 0);
    EXPECT_EQ(frame.pid, 0);
    EXPECT_EQ(frame.user, 0u);
  }
}

TEST(Ax25ToMonitorFrame, CallSignFieldsAsTheEngineFillsThem) {
  AgwpeFrame frame;
  ASSERT_TRUE(
      ax25_to_monitor_frame(from_hex("828486888a8cfea262a24040407f03f078"), 0, TIME, frame));
  EXPECT_EQ(field_text(frame.call_from), std::string("Q1Q-15\0\0\0\0", 10));
  // The longest form, six characters and a two-digit SSID, takes nine bytes and leaves one NUL in
  // the field.
  EXPECT_EQ(field_text(frame.call_to), std::string("ABCDEF-15\0", 10));
  // A NUL inside a call ends its text; the bytes after it stay in the field.
  ASSERT_TRUE(
      ax25_to_monitor_frame(from_hex("820084404040e08240404040406103f078"), 0, TIME, frame));
  // SSID 0 writes nothing into the field, so the 'B' behind the NUL is left standing; the blanks
  // after it are cleared.
  EXPECT_EQ(field_text(frame.call_to), std::string("A\0B\0\0\0\0\0\0\0", 10));
  EXPECT_TRUE(text_of(frame.data).starts_with(" 1:Fm A To A <UI"));
  // An SSID after such a call goes where its text ends.
  ASSERT_TRUE(
      ax25_to_monitor_frame(from_hex("820084404040ea8240404040406103f078"), 0, TIME, frame));
  // 0xEA holds SSID 5. The '-' replaces the NUL at index 1, the '5' replaces the 'B' at index 2,
  // and a new NUL follows.
  EXPECT_EQ(field_text(frame.call_to), std::string("A-5\0\0\0\0\0\0\0", 10));
}

TEST(Ax25ToMonitorFrame, PortIsTheKissPortAndCountsFromOneInTheText) {
  AgwpeFrame frame;
  ASSERT_TRUE(
      ax25_to_monitor_frame(from_hex("844040404040e08240404040406103f06869"), 15, TIME, frame));
  // The header field keeps the port counted from zero; only the text adds one.
  EXPECT_EQ(frame.channel, 15);
  EXPECT_TRUE(text_of(frame.data).starts_with(" 16:Fm A To B <UI"));
}

TEST(Ax25ToMonitorFrame, RefusesWhatIsNotAx25) {
  // 80 bytes with their low bit clear, more than the 70 that ten addresses take, so the search
  // ends at its limit and not at the end of the input.
  const std::string no_end_bit(80 * 2, '8');  // 0x88 bytes only
  // Eleven addresses: the end bit comes too late.
  std::string eleven;
  // Each round adds seven bytes ending in 0x60, whose low bit is clear. After ten rounds 70 bytes
  // are used up, and the end bit in the 0x61 that follows, at byte 77, lies beyond the limit.
  for (int i = 0; i < 10; ++i) eleven += "88888888888860";
  eleven += "8888888888886103f0";
  // The checks run in a fixed order: size, end bit, its place within an address, a source, a
  // control byte. Each input passes the checks before the one it should fail: the last has 21
  // bytes and three complete addresses, and lacks only the control byte.
  const struct {
    std::string hex;
    std::string error;
  } bad[] = {
      {"844040404040e0824040404040", "shorter than 15 bytes (13)"},
      {"844040404040e08240404040406", "shorter than 15 bytes (13)"},
      {no_end_bit, "address without end bit within 10 addresses"},
      {"844040404040e0824040404040e002", "address without end bit within 10 addresses"},
      {eleven, "address without end bit within 10 addresses"},
      {"414141414141608240404040406103f078", "address end bit inside a call sign (byte 1)"},
      {"844040404040e18240404040406103f078", "no source address"},
      {"844040404040e08240404040406082404040404061", "no control byte"},
  };
  // Shared by the cases, as its contents are unspecified after an error; only the returned reason
  // is compared.
  AgwpeFrame frame;
  for (const auto& b : bad) {
    SCOPED_TRACE(b.hex);
    auto result = ax25_to_monitor_frame(from_hex(b.hex), 0, TIME, frame);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), b.error);
  }
}

TEST(Tnc2Path, MarksTheLastHopThatRepeatedTheFrame) {
  // The first four as Direwolf 1.6 received them from gen_packets audio.
  const struct {
    // A hop's H bit is the top bit of its seventh byte: E2 and 62 both carry SSID 1, but only E2
    // is marked as repeated.
    const char* hex;
    const char* path;
    // The call without its star; empty when no hop is marked, and also when the address field is
    // not valid.
    const char* repeater;
  } cases[] = {
      {"82a0a4a64040e09c6086829898f2ae92888a6240e2ae92888a64406303f021", "APRS,WIDE1-1*,WIDE2-1",
       "WIDE1-1"},
      {"82a0a4a64040e09c6282848640ee9c6088928e40e0ae92888a64406303f021", "APRS,N0DIG*,WIDE2-1",
       "N0DIG"},
      {"82a0a4a64040e09c64888a8c40eb03f03e", "APRS", ""},
      {"82a0a4a64040e09c668e909240e0ae92888a624062ae92888a64406303f03e", "APRS,WIDE1-1,WIDE2-1",
       ""},
      // Both hops repeated, or only the second marked: the star goes after the last.
      {"82a0a4a64040e09c668e909240e0ae92888a6240e2ae92888a6440e303f03e", "APRS,WIDE1-1,WIDE2-1*",
       "WIDE2-1"},
      {"82a0a4a64040e09c668e909240e0ae92888a624062ae92888a6440e303f03e", "APRS,WIDE1-1,WIDE2-1*",
       "WIDE2-1"},
      // The destination's and the source's top bits are C bits, not H bits.
      {"82a0a4a64040e09c668e909240e103f03e", "APRS", ""},
      {"844040404040e0824040404040", "", ""},
      {"844040404040e08240404040406082404040404061", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(tnc2_path(from_hex(c.hex)), c.path);
    EXPECT_EQ(last_repeater(from_hex(c.hex)), c.repeater);
  }
}

TEST(AgwpeWireBytes, ParseBackIntoTheSameRecord) {
  AgwpeFrame frame;
  ASSERT_TRUE(
      ax25_to_monitor_frame(from_hex("844040404040e082404040404061fef0616263"), 7, TIME, frame));
  // Old contents that must be replaced: if they stayed, the size check below would be three bytes
  // off and the header would start at the wrong place.
  std::vector<uint8_t> wire{1, 2, 3};
  agwpe_wire_bytes(frame, wire);
  // 36 header bytes and 58 of data, the closing NUL included, make 94.
  ASSERT_EQ(wire.size(), HEADER_LEN + frame.data.size());
  auto cut = parse_frame(wire);
  ASSERT_TRUE(cut) << frame_error_text(cut.error());
  // Nothing may be left over: the length field has to cover the data to its last byte, or the next
  // frame in a stream would be read from the wrong place.
  EXPECT_EQ(cut->consumed, wire.size());
  EXPECT_EQ(cut->frame.channel, 7);
  EXPECT_EQ(cut->frame.data_kind, 'I');
  EXPECT_EQ(cut->frame.call_from, frame.call_from);
  EXPECT_EQ(cut->frame.call_to, frame.call_to);
  EXPECT_EQ(cut->frame.data_len, frame.data_len);
  EXPECT_EQ(cut->frame.data, frame.data);
}

}  // namespace
