#include "frame/aprs_position.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/capture.h"

namespace {

// Takes the digits from the front of `digits`; a draw beyond them fails.
DigitSource take_from(std::deque<int>& digits) {
  return [&digits] {
    if (digits.empty()) throw std::logic_error("one draw too many");
    int digit = digits.front();
    digits.pop_front();
    return digit;
  };
}

struct Case {
  std::string destination;
  std::string info;
  std::vector<int> digits;  // the ambiguity digits drawn, in order
  double latitude, longitude;
};

void expect_positions(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination + " " + c.info);
    std::deque<int> digits(c.digits.begin(), c.digits.end());
    std::optional<Position> position =
        decode_aprs_position(c.destination, c.info, take_from(digits));
    ASSERT_TRUE(position);
    EXPECT_DOUBLE_EQ(position->latitude, c.latitude);
    EXPECT_DOUBLE_EQ(position->longitude, c.longitude);
    EXPECT_TRUE(digits.empty()) << "digits left undrawn";
  }
}

// "5L!!" and "<*e7" in base 91.
constexpr double C_LAT = 49.5;
constexpr double C_LON = -72.75000393777269;
// 4903.50N / 07201.75W
constexpr double U_LAT = 49.05833333333333;
constexpr double U_LON = -72.02916666666667;

TEST(DecodeAprsPosition, CompressedWithEachTableAndAfterATimestamp) {
  expect_positions({
      {"APRS", "!/5L!!<*e7>7P[", {}, C_LAT, C_LON},
      {"APRS", "=\\5L!!<*e7>7P[", {}, C_LAT, C_LON},
      {"APRS", "!A5L!!<*e7>7P[", {}, C_LAT, C_LON},
      {"APRS", "!j5L!!<*e7>", {}, C_LAT, C_LON},  // ends with the symbol code
      {"APRS", "@092345z/5L!!<*e7>{?!", {}, C_LAT, C_LON},
      {"APRS", "/092345h\\5L!!<*e7>{?!", {}, C_LAT, C_LON},
      {"APRS", "@092345/Z5L!!<*e7>{?!", {}, C_LAT, C_LON},
      // "!!!!" is the corner 90 north, 180 west.
      {"APRS", "!/!!!!!!!!>", {}, 90, -180},
  });
}

// The uncompressed form with the alternate table or an overlay, which the
// plain rule does not take, also right after the data type or timestamp.
TEST(DecodeAprsPosition, UncompressedWithTheAlternateTableOrAnOverlay) {
  expect_positions({
      {"APRS", "!4903.50N\\07201.75W#digi", {}, U_LAT, U_LON},
      {"APRS", "=4903.50S907201.75E#", {}, -U_LAT, -U_LON},
      {"APRS", "@092345z4903.50NS07201.75W#", {}, U_LAT, U_LON},
      {"APRS", "/092345h49  .  N\\07201.75W#", {5}, 49 + 55.55 / 60, U_LON},
  });
}

TEST(DecodeAprsPosition, ObjectsAndItemsInBothForms) {
  expect_positions({
      {"APRS", ";LEADER   *092345z4903.50N/07201.75W>", {}, U_LAT, U_LON},
      {"APRS", ";LEADER   _092345z4903.50N\\07201.75W>", {}, U_LAT, U_LON},
      {"APRS", ";A B C D E*092345h/5L!!<*e7>{?!", {}, C_LAT, C_LON},
      {"APRS", ")AID #2!4903.50N/07201.75WA", {}, U_LAT, U_LON},
      {"APRS", ")ABC_/5L!!<*e7>{?!", {}, C_LAT, C_LON},
      {"APRS", ")ABCDEFGHI!4903.50S907201.75eA", {}, -U_LAT, -U_LON},
      // Ambiguity: one digit per field that holds blanks.
      {"APRS", ")ABC!4903.5 N\\07201.  W-", {4, 7}, 49 + 3.54 / 60, -(72 + 1.77 / 60)},
      {"APRS", ";OBJ      *092345z49  .  N/07201.75W-", {3}, 49 + 33.33 / 60, U_LON},
  });
}

TEST(DecodeAprsPosition, MicE) {
  // "T2SP0W": 42 30.07, north (P), no offset (0), west (W); longitude bytes
  // '(' '_' 'f' give 12 degrees, 67 - 60 = 7 minutes, 74 hundredths.
  constexpr double LAT = 42.50116666666667;
  constexpr double LON = -12.129;
  expect_positions({
      {"T2SP0W", "`(_fn\"Oj/]", {}, LAT, LON},
      {"T2SP0W", "'(_fn\"Oj/]", {}, LAT, LON},
      {"T2SP0W-3", "`(_fn\"Oj/]", {}, LAT, LON},
      {"T2S507", "`(_fn\"Oj/]", {}, -(42 + 35.07 / 60), -LON},
      {"T2SPPW", "`(_fn\"Oj/]", {}, LAT, -112.129},         // +100
      {"4BCP0W", "`(_fn\"Oj/]", {}, 41 + 20.07 / 60, LON},  // custom message digits
      // Degree corrections with the offset: 190..199 -> 0..9, 180..189 -> 100..109.
      {"T2SPPW", "`v_fn\"Oj/]", {}, LAT, -(7.74 / 60)},
      {"T2SPPW", "`l_fn\"Oj/]", {}, LAT, -(100 + 7.74 / 60)},
      {"T2SP0W", "`v_fn\"Oj/]", {}, LAT, -(90 + 7.74 / 60)},
      // Control bytes: degrees 0 and 3, minutes 1, hundredths 2 and 0.
      {"T2SP0W", "`\x1c\x1d\x1en\"Oj/]", {}, LAT, -(1.02 / 60)},
      {"T2SP0W", "`\x1f\x1d\x1cn\"Oj/]", {}, LAT, -(3 + 1.00 / 60)},
      // Ambiguity in 1 to 4 digits, one draw for all of them.
      {"T2SP0Z", "`(_fn\"Oj/]", {5}, 42 + 30.05 / 60, LON},
      {"T2SPZZ", "`(_fn\"Oj/]", {8}, 42 + 30.88 / 60, -112.129},
      {"T2SZZZ", "`(_fn\"Oj/]", {0}, 42.5, -112.129},
      {"T2ZZZZ", "`(_fn\"Oj/]", {3}, 42 + 33.33 / 60, -112.129},
      // K and L are blanks too; a five-character call is padded with a blank,
      // which reads as east.
      {"T2KLZ", "`(_fn\"Oj/]", {1}, -(42 + 11.11 / 60), 112.129},
  });
}

TEST(DecodeAprsPosition, Nmea) {
  expect_positions({
      {"APRS",
       "$GPRMC,063909,A,3349.4302,N,11700.3721,W,43.022,89.3,291099,13.6,E*52",
       {},
       33.823836666666665,
       -117.00620166666667},
      {"APRS",
       "$GNRMC,063909,A,3349.43,S,11700.3721,E,0,0,291099,,",
       {},
       -(33 + 49.43 / 60),
       117.00620166666667},
      {"APRS",
       "$GPGGA,102705,5157.9762,N,00029.3256,W,1,04,2.0,75.7,M,47.6,M,,*62",
       {},
       51.96627,
       -0.48876000000000003},
      {"GPS", "$GLGGA,102705,5157,S,00029,E,2*52", {}, -(51 + 57.0 / 60), 29.0 / 60},
  });
}

TEST(DecodeAprsPosition, MalformedFieldsAndOtherTypesGiveNoneWithoutDraws) {
  const std::pair<std::string, std::string> inputs[] = {
      {"APRS", ""},
      {"APRS", "!"},
      {"APRS", "!/5L!!<*e7"},            // no symbol code
      {"APRS", "!/5L!!<*e"},             // cut in the longitude
      {"APRS", "!/{{{{!!!!>"},           // south of 90 S
      {"APRS", "!/!!!!{{{{>"},           // east of 180 E
      {"APRS", "!/5L!|<*e7>"},           // '|' is no base-91 digit
      {"APRS", "!/5L! <*e7>"},           // nor is a blank
      {"APRS", "!05L!!<*e7>"},           // a digit is no compressed table
      {"APRS", "!k5L!!<*e7>"},           // nor is 'k'
      {"APRS", "!4903.50N|07201.75W-"},  // '|' is no table
      {"APRS", "@0923z/5L!!<*e7>{?!"},   // short timestamp
      {"APRS", "@092345x/5L!!<*e7>{?!"},
      {"APRS", ";LEADER   *092345z4903.50N/07201.7"},
      {"APRS", ";LEADER*092345z4903.50N/07201.75W>"},
      {"APRS", ";LEADER   *092345z4903.50N|07201.75W>"},  // bad table
      {"APRS", ";LEADER   *092345z4903.50X/07201.75W>"},  // bad hemisphere
      {"APRS", ";LEADER   *092345z9903.50N/07201.75W>"},  // north of 90
      {"APRS", ";LEADER   *092345z4903.50N/18101.75W>"},  // east of 180
      {"APRS", ")AB!4903.50N/07201.75WA"},                // name too short
      {"APRS", ")ABCDEFGHIJ!4903.50N/07201.75WA"},        // name too long
      {"APRS", ")ABC!4903.50N/07201"},
      {"T2SP0W", "`(_f"},  // Mic-E cut short
      {"T2SP0W",
       "`(\x1b"
       "fn\"Oj/]"},  // byte below 28
      {"T2SP0W",
       "`(\x80"
       "fn\"Oj/]"},               // byte above 127
      {"T2SP0w", "`(_fn\"Oj/]"},  // lower case
      {"T2SPAW", "`(_fn\"Oj/]"},  // A..K only in the first three
      {"T2S#0W", "`(_fn\"Oj/]"},
      {"T2SP0WX", "`(_fn\"Oj/]"},  // seven characters
      {"Y9SP0W", "`(_fn\"Oj/]"},   // 99 degrees north
      {"APRS", "$GPRMC,063909,V,3349.4302,N,11700.3721,W,43.022,89.3,291099,13.6,E*52"},
      {"APRS", "$GPGGA,102705,5157.9762,N,00029.3256,W,0,04,2.0,75.7,M,47.6,M,,*62"},
      {"APRS", "$GPGGA,102705,5157.9762,N,00029.3256,W,,04"},
      {"APRS", "$GPRMC,063909,A,3349.4302,N,11700.3721,W,43.022,89.3,291099,13.6,E*53"},
      {"APRS", "$GPRMC,063909,A,3349.4302,N,11700.3721,W,43.022,89.3,291099,13.6,E*5"},
      {"APRS", "$GPRMC,063909,A,3349.4302,N,11700.3721"},
      {"APRS", "$GPRMC,063909,A,349.4302,N,11700.3721,W,"},
      {"APRS", "$GPRMC,063909,A,3349.4302,X,11700.3721,W,"},
      {"APRS", "$GPRMC,063909,A,3349.43-2,N,11700.3721,W,"},
      {"APRS", "$GPRMC,063909,A,9349.4302,N,11700.3721,W,"},
      {"APRS", "$gprmc,063909,A,3349.4302,N,11700.3721,W,"},
      {"APRS", "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39"},
      {"APRS", ":N0CALL-9 :Hello{17"},
      {"APRS", ">Status: on the air"},
      {"APRS", "T#005,199,000,255,073,123,01101001"},
      {"APRS", "_10090556c220s004g005t077r000p000P000h50b09900wRSW"},
  };
  for (const auto& [destination, info] : inputs) {
    SCOPED_TRACE(destination + " " + info);
    std::deque<int> none;
    EXPECT_FALSE(decode_aprs_position(destination, info, take_from(none)));
  }
}

TEST(PositionOfAnyFormat, TheDataTypeDecidesAndRelayedTrafficIsRefusedOnce) {
  struct Case {
    std::string text, destination, info;
    std::optional<Position> position;
    bool refused;
  };
  const std::string header = "Fm N0CALL To APRS <UI >[12:00:00]\r";
  std::vector<Case> cases;
  auto add = [&](std::string info, std::optional<Position> position, bool refused) {
    cases.push_back({header + info, "APRS", info, position, refused});
  };
  add("!4903.50N/07201.75W-", Position{U_LAT, U_LON}, false);
  // The position after the data type, not the one in the comment.
  add("!/5L!!<*e7>7P[ 4903.50N/07201.75W", Position{C_LAT, C_LON}, false);
  // Coordinates where the data type carries no position; nothing is drawn
  // for their blanks.
  add(":K1AAA    :meet me at 49  .  N/07201.75W ok{5", std::nullopt, false);
  add(">heading to 4237.14N/07120.83W", std::nullopt, false);
  add("free text 4903.50N/07201.75W", std::nullopt, false);
  add("xx!4903.50N/07201.75W-", std::nullopt, false);
  add("!!4903.50N/07201.75W-", std::nullopt, false);
  add("}W1XYZ>APRS,WIDE1-1:!4903.50N/07201.75W#", std::nullopt, false);
  add("}W1XYZ>APRS,TCPIP,N0CALL*:!4903.50N/07201.75W#", std::nullopt, false);
  // Relayed: a position and the mark anywhere in the text.
  add("!/5L!!<*e7>7P[ via TCPIP", std::nullopt, true);
  add("!4903.50N/07201.75W- TCPIPTCPIP", std::nullopt, true);
  add(">Status via TCPIP", std::nullopt, false);
  cases.push_back({"Fm N0CALL To APRS Via TCPIP* <UI >[12:00:00]\r!4903.50N/07201.75W-", "APRS",
                   "!4903.50N/07201.75W-", std::nullopt, true});
  // The Mic-E bytes come from the raw field; the printable text lacks them.
  cases.push_back({header + "`n\"Oj/]", "T2SP0W", "`\x1c\x1d\x1en\"Oj/]",
                   Position{42.50116666666667, -1.02 / 60}, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CapturedConsole out;
    std::deque<int> no_digits;
    std::optional<Position> position =
        position_of_any_format(c.text, c.destination, c.info, take_from(no_digits), out.console);
    ASSERT_EQ(position.has_value(), c.position.has_value());
    if (position) {
      EXPECT_DOUBLE_EQ(position->latitude, c.position->latitude);
      EXPECT_DOUBLE_EQ(position->longitude, c.position->longitude);
    }
    EXPECT_EQ(out.out(), c.refused ? "Dropping location, looks like 3rd party\n" : "");
  }
}

TEST(InformationField, IsTheRawDataAfterTheHeaderLine) {
  const std::pair<std::string, std::string> cases[] = {
      {" 1:Fm N0CALL To T2SP0W <UI pid=F0 Len=10 >[12:00:00]\r`\x1c\x1d\x1en\"Oj/]\r" +
           std::string(1, '\0'),
       "`\x1c\x1d\x1en\"Oj/]"},
      {" 1:Fm A To B <UI >[12:00:00]\r!/5L!!<*e7>7P[\n\r", "!/5L!!<*e7>7P["},
      {"header\rline one\rline two\r", "line one\rline two"},
      {"header\r\xff\xfe", "\xff\xfe"},
      {"header\r\r\n", ""},
      {"no line end at all", ""},
      {"", ""},
  };
  for (const auto& [data, info] : cases) {
    std::vector<uint8_t> bytes(data.begin(), data.end());
    EXPECT_EQ(information_field(bytes), info) << data;
  }
}

TEST(MayGiveSendersPosition, ByDataTypeOrAnEarlyExclamationMark) {
  const std::pair<std::string_view, bool> cases[] = {
      {"!4903.50N/07201.75W-", true},
      {"=4903.50N/07201.75W-", true},
      {"@092345z4903.50N/07201.75W>", true},
      {"`n\"Oj/]", true},
      {"$GPRMC,...", true},
      {">status text", true},
      {";LEADER   *092345z4903.50N/07201.75W>", false},
      {")AID #2!4903.50N/07201.75W>", false},
      {"}N0CALL>APRS,TCPIP,W1GATE*:!4903.50N/07201.75W-", false},
      {"beacon text !4903.50N/07201.75W-", true},
      {"beacon text without a position report mark at its start 4903.50N/07201.75W", false},
      {"0123456789012345678901234567890123456789!4903.50N/07201.75W", false},
      {"012345678901234567890123456789012345678!4903.50N/07201.75W", true},
      {"", false},
  };
  for (const auto& [info, gives] : cases) EXPECT_EQ(may_give_senders_position(info), gives) << info;
}

}  // namespace
