// framescout's APRS positions against Direwolf's own decoder: each packet, in
// TNC2 form, goes through decode_aprs, and the position it prints must agree
// with framescout's to 0.0001 minute. Ambiguous packets: decode_aprs reads
// each blank as 0, so with the digit 0 both agree, and with the digit 8
// framescout's value lies within the ambiguity box above decode_aprs's.
// Packets whose text holds coordinates where APRS carries no position get
// none from either with every format, and the plain rule's position without
// it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/aprs_oracle.h"
#include "frame/aprs_position.h"
#include "frame/position.h"
#include "gtest/gtest.h"

namespace {

struct OraclePacket {
  std::string tnc2;  ///< "<0xNN>" stands for one raw byte, as decode_aprs reads it
  double box = 0;    ///< side of the ambiguity box in minutes (latitude and longitude)
};

// Every format: compressed (each table kind, after a timestamp), objects and
// items in both forms, uncompressed with the alternate table or an overlay, Mic-E (both data types,
// every hemisphere, the offset, the degree corrections, control bytes, ambiguity), NMEA RMC and GGA
// from several talkers, and the plain form that comes first.
const std::vector<OraclePacket> PACKETS = {
    {"N0CALL>APRS:!/5L!!<*e7>7P["},
    {"N0CALL>APRS:=\\5L!!<*e7>7P["},
    {"N0CALL>APRS:!A5L!!<*e7>7P["},
    {"N0CALL>APRS:=j5L!!<*e7>7P["},
    {"N0CALL>APRS:@092345z/5L!!<*e7>{?!"},
    {"N0CALL>APRS:/092345h\\5L!!<*e7>{?!"},
    {"N0CALL-9>APRS,WIDE1-1:!/_Xxitak&>7P["},
    {"N0CALL>APRS:=/<JrGqhx(k  T"},
    {"N0CALL>APRS:!Sj2qe=6#k#"},
    {"N0CALL>APRS:@235959z\\.'8?Hw>-O"},
    {"N0CALL>APRS:!/NMHONO%I-"},
    {"N0CALL>APRS:=/{vEE{x``-"},
    {"N0CALL>APRS:!4903.50N\\07201.75W#digi"},
    {"N0CALL>APRS:@092345z3345.12SS15112.34E#"},
    {"N0CALL>APRS:;LEADER   *092345z4903.50N/07201.75W>"},
    {"N0CALL>APRS:;LEADER   _092345z4903.50N\\07201.75W>"},
    {"N0CALL>APRS:;A B C D E*092345h/5L!!<*e7>{?!"},
    {"N0CALL>APRS:;BUOY 7   *111111z3345.12S/15112.34E_"},
    {"N0CALL>APRS:;HAM FEST *092345/4000.00N\\10500.00W-"},
    {"N0CALL>APRS:;SHADOW   *092345z\\<JrGqhx(k"},
    {"N0CALL>APRS:)AID #2!4903.50N/07201.75WA"},
    {"N0CALL>APRS:)ABC_/5L!!<*e7>{?!"},
    {"N0CALL>APRS:)ABCDEFGHI!3345.12S907201.75E-"},
    {"N0CALL>APRS:)MARKER!4903.5 N\\07201.7 W-", 0.1},
    {"N0CALL>T2SP0W:`(_fn\"Oj/]"},
    {"N0CALL>T2SP0W:'(_fn\"Oj/]"},
    {"N0CALL-7>T2SP0W-3,WIDE1-1,WIDE2-1:`(_fn\"Oj/]"},
    {"N0CALL>T2S507:`(_fn\"Oj/]"},
    {"N0CALL>T2SPPW:`(_fn\"Oj/]"},
    {"N0CALL>T2SPP7:`(_fn\"Oj/]"},
    {"N0CALL>T2SPPW:`v_fn\"Oj/]"},
    {"N0CALL>T2SPPW:`l_fn\"Oj/]"},
    {"N0CALL>T2SP0W:`v_fn\"Oj/]"},
    {"N0CALL>T2SP0W:`(Y<0x1c>n\"Oj/]"},
    {"N0CALL>T2SP0W:`(_<0x1f>n\"Oj/]"},
    {"N0CALL>T2SPPW:`&a<0x1d>n\"Oj/]"},
    {"N0CALL>4BCP0W:`(_fn\"Oj/]"},
    {"N0CALL>T2SP0Z:`(_fn\"Oj/]", 0.1},
    {"N0CALL>T2SPZZ:`(_fn\"Oj/]", 1},
    {"N0CALL>T2SZZZ:`(_fn\"Oj/]", 10},
    {"N0CALL>T2ZZZZ:`(_fn\"Oj/]", 100},
    {"N0CALL>T2KLZ:`(_fn\"Oj/]", 100},
    {"N0CALL>APRS:$GPRMC,063909,A,3349.4302,N,11700.3721,W,43.022,89.3,291099,13.6,E*52"},
    {"N0CALL>APRS:$GNRMC,235959,A,3345.1234,S,15112.3456,E,0.0,0.0,010125,,*1F"},
    {"N0CALL>GPS:$GPRMC,000001,A,6009.12,N,02457.88,E,1.2,45.0,150626,,*20"},
    {"N0CALL>APRS:$GPGGA,102705,5157.9762,N,00029.3256,W,1,04,2.0,75.7,M,47.6,M,,*62"},
    {"N0CALL>APRS:$GNGGA,120000,0130.5000,S,10345.2500,E,2,08,0.9,12.0,M,,,,*23"},
    {"N0CALL>APRS:!4903.50N/07201.75W-Test beacon"},
    {"N0CALL>APRS:=4903.  N/07201.  W-", 1},
    {"N0CALL>APRS:@092345z3345.12S/15112.34E_"},
    {"N0CALL>APRS:/092345h4124.55n/08151.22w>"},
};

// Coordinates in the text of a message, a bulletin, a status (also one that
// starts with '!'), telemetry, a weather report, a weather station's "!!"
// data, capabilities, a query, user-defined data, free text and a position
// marker later in the field; `plain` is what the plain rule reads there.
struct TextCoordinates {
  std::string tnc2;
  std::string plain;
};
const std::vector<TextCoordinates> NO_POSITION = {
    {"N0CALL>APRS::K1AAA    :meet me at 4903.50N/07201.75W ok{5", "4903.50N/07201.75W"},
    {"N0CALL>APRS::BLN1     :net tonight at 4237.14N/07120.83W", "4237.14N/07120.83W"},
    {"N0CALL>APRS:>heading to 4237.14N/07120.83W", "4237.14N/07120.83W"},
    {"N0CALL>APRS:>!4903.50N/07201.75W-", "4903.50N/07201.75W"},
    {"N0CALL>APRS:T#005,199,000,255,073,123,01101001 4903.50N/07201.75W", "4903.50N/07201.75W"},
    {"N0CALL>APRS:_10090556c220s004g005t077 4124.55n/08151.22w", "4124.55n/08151.22w"},
    {"N0CALL>APRS:!!4903.50N/07201.75W-", "4903.50N/07201.75W"},
    {"N0CALL>APRS:<IGATE,MSG_CNT=1 4903.50N/07201.75W", "4903.50N/07201.75W"},
    {"N0CALL>APRS:?APRS? 4903.50N/07201.75W", "4903.50N/07201.75W"},
    {"N0CALL>APRS:{Q1 4903.5 N/07201.7 W", "4903.5 N/07201.7 W"},
    {"N0CALL>APRS:free text 4903.50N/07201.75W", "4903.50N/07201.75W"},
    {"N0CALL>APRS:Beacon !3345.12S/15112.34E-", "3345.12S/15112.34E"},
};

constexpr double TOLERANCE_MINUTES = 0.0001;
// Rounding of the decimal texts on either side.
constexpr double SLACK_MINUTES = 1e-9;

TEST(AprsOracle, EveryFormatAgreesWithDirewolfsDecoder) {
  ASSERT_GE(PACKETS.size(), 40u);
  double max_difference = 0;
  // None of the packets is relayed traffic, so nothing is printed.
  Console console;
  for (const OraclePacket& p : PACKETS) {
    SCOPED_TRACE(p.tnc2);
    OracleAnswer answer = decode_aprs_oracle(p.tnc2);
    ASSERT_TRUE(answer.position) << "decode_aprs said:\n" << answer.said;
    const Position& oracle = *answer.position;
    Tnc2Frame f = tnc2_frame(p.tnc2);

    std::optional<Position> low = position_of_any_format(
        f.text, f.destination, f.info, [] { return 0; }, console);
    ASSERT_TRUE(low);
    for (auto [ours, theirs] :
         {std::pair{low->latitude, oracle.latitude}, {low->longitude, oracle.longitude}}) {
      double difference = std::fabs(ours - theirs) * 60;
      max_difference = std::max(max_difference, difference);
      EXPECT_LE(difference, TOLERANCE_MINUTES + SLACK_MINUTES) << ours << " vs " << theirs;
    }

    std::optional<Position> high = position_of_any_format(
        f.text, f.destination, f.info, [] { return 8; }, console);
    ASSERT_TRUE(high);
    for (auto [ours, theirs] :
         {std::pair{high->latitude, oracle.latitude}, {high->longitude, oracle.longitude}}) {
      // Blanks widen the value away from zero, on either hemisphere.
      double above = (std::fabs(ours) - std::fabs(theirs)) * 60;
      EXPECT_TRUE(ours == 0 || theirs == 0 || (ours < 0) == (theirs < 0))
          << ours << " vs " << theirs;
      EXPECT_GE(above, -TOLERANCE_MINUTES - SLACK_MINUTES) << ours << " vs " << theirs;
      EXPECT_LT(above, p.box + TOLERANCE_MINUTES) << ours << " vs " << theirs;
    }
  }
  std::printf("decode_aprs agrees on %zu packets, largest difference %.6f minute\n", PACKETS.size(),
              max_difference);
  RecordProperty("max_difference_minutes", std::to_string(max_difference));
}

TEST(AprsOracle, CoordinatesWhereAprsHasNoPositionAreReadOnlyWithoutTheFlag) {
  ASSERT_GE(NO_POSITION.size(), 6u);
  Console console;
  for (const TextCoordinates& p : NO_POSITION) {
    SCOPED_TRACE(p.tnc2);
    OracleAnswer answer = decode_aprs_oracle(p.tnc2);
    EXPECT_FALSE(answer.position) << "decode_aprs said:\n" << answer.said;
    Tnc2Frame f = tnc2_frame(p.tnc2);
    // Nothing is drawn for coordinates that are not read.
    EXPECT_FALSE(position_of_any_format(
        f.text, f.destination, f.info, []() -> int { throw std::logic_error("drawn"); }, console));

    // Without the flag: the position decode_aprs reads from the same
    // coordinates in a position report.
    OracleAnswer report = decode_aprs_oracle("N0CALL>APRS:!" + p.plain + "-");
    ASSERT_TRUE(report.position) << report.said;
    std::optional<Position> plain = extract_position(
        f.text, [] { return 0; }, console);
    ASSERT_TRUE(plain);
    EXPECT_LE(std::fabs(plain->latitude - report.position->latitude) * 60,
              TOLERANCE_MINUTES + SLACK_MINUTES);
    EXPECT_LE(std::fabs(plain->longitude - report.position->longitude) * 60,
              TOLERANCE_MINUTES + SLACK_MINUTES);
  }
}

}  // namespace
