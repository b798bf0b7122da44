/*
 * Runs a table of packets through `parse_tnc2` and `igate_line`, comparing the resulting lines
 * byte for byte, then checks the parser alone. Each row's outer packet is read by the parser under
 * test, so it needs a valid header; broken headers appear only inside third-party packets or in
 * the second test.
 */
#include "outputs/igate_rules.h"

#include <string>

#include "gtest/gtest.h"

namespace {

using namespace std::string_literals;

// The helpers and the expected lines spell this call out again, so a change here must be made
// there too.
constexpr std::string_view CALL = "N0GATE-10";

// One frame heard on the air, written as its TNC2 text, and the line the
// gate sends for it (empty: none).
struct GateCase {
  const char* name;
  // A `std::string` and not a C string, so that a row can hold a NUL byte.
  std::string packet;
  std::string line;
  // The defaults describe a frame that may be gated. Rows are filled by position, so one that
  // changes only the PID must still give `transmitted` and `ui`.
  bool transmitted = false;
  bool ui = true;
  uint8_t pid = 0xF0;
};

std::string repeat(char c, std::size_t n) {
  // Parentheses matter: braces would be taken as a list of characters.
  return std::string(n, c);
}

// A packet whose line, "N1A>APRS,qAO,N0GATE-10:" + info + CR LF, is `size`
// bytes long.
std::string packet_of_line_size(std::size_t size) {
  const std::string head = "N1A>APRS";
  // For 512 bytes: 8 for the head and 17 for the gate's part with CR LF leave 487 for the
  // information. A size under 25 would wrap around, as the type is unsigned.
  const std::size_t info = size - head.size() - std::string(",qAO,N0GATE-10:\r\n").size();
  return head + ":" + repeat('x', info);
}

// Puts the gate's hops before the first colon, so "N1A>APRS:>x" becomes
// "N1A>APRS,qAO,N0GATE-10:>x" and CR LF. The packet must have a colon and must not be a
// third-party one, which this does not unwrap.
std::string line_of(const std::string& packet) {
  const std::size_t colon = packet.find(':');
  return packet.substr(0, colon) + ",qAO,N0GATE-10" + packet.substr(colon) + "\r\n";
}

TEST(IgateLine, EveryRule) {
  // The two packets differ by one byte, to pin the limit from both sides. The first serves again
  // with a tail after a CR, which passes only if the cut comes before the measuring.
  const std::string at_limit = packet_of_line_size(IGATE_LINE_LIMIT);
  const std::string over_limit = packet_of_line_size(IGATE_LINE_LIMIT + 1);
  // The row with a NUL needs the `s` suffix on its literals; without it the text would end at that
  // byte.
  const GateCase cases[] = {
      {"plain", "N1A>APRS:>hello", "N1A>APRS,qAO,N0GATE-10:>hello\r\n"},
      {"path with the repeated mark", "N1A-9>APRS,WIDE1-1*,WIDE2-1:!4903.50N/07201.75W-",
       "N1A-9>APRS,WIDE1-1*,WIDE2-1,qAO,N0GATE-10:!4903.50N/07201.75W-\r\n"},
      {"transmitted by the engine", "N1A>APRS:>hello", "", true},
      {"not UI", "N1A>APRS:>hello", "", false, false},
      {"other PID", "N1A>APRS:>hello", "", false, true, 0xCF},
      {"empty information", "N1A>APRS:", ""},
      {"information only a line end", "N1A>APRS:\r>after", ""},
      {"TCPIP", "N1A>APRS,TCPIP:>x", ""},
      {"TCPIP*", "N1A>APRS,TCPIP*:>x", ""},
      {"TCPXX", "N1A>APRS,WIDE1-1,TCPXX*:>x", ""},
      {"NOGATE", "N1A>APRS,NOGATE:>x", ""},
      {"RFONLY", "N1A>APRS,WIDE1-1*,RFONLY:>x", ""},
      {"RFONLY as the destination is not a hop", "N1A>RFONLY:>x",
       "N1A>RFONLY,qAO,N0GATE-10:>x\r\n"},
      {"a hop only like TCPIP", "N1A>APRS,TCPIP-1,XTCPIP:>x",
       "N1A>APRS,TCPIP-1,XTCPIP,qAO,N0GATE-10:>x\r\n"},
      {"generic query", "N1A>APRS:?APRS?", ""},
      {"directed query is a message", "N1A>APRS::N2B      :?APRSP",
       "N1A>APRS,qAO,N0GATE-10::N2B      :?APRSP\r\n"},
      {"third party", "N1A>APRS,WIDE1-1*:}N2B-5>APZ,WIDE2-1,N1A*:>inner",
       "N2B-5>APZ,WIDE2-1,N1A*,qAO,N0GATE-10:>inner\r\n"},
      {"third party nested twice", "N1A>APRS:}N2B>APZ,N1A*:}N3C-1>APY,WIDE1-1:=inner two",
       "N3C-1>APY,WIDE1-1,qAO,N0GATE-10:=inner two\r\n"},
      {"third party from the network", "N1A>APRS:}N2B>APZ,TCPIP,N1A*:>x", ""},
      {"third party TCPIP*", "N1A>APRS:}N2B>APZ,TCPIP*:>x", ""},
      {"third party TCPXX", "N1A>APRS:}N2B>APZ,TCPXX,N1A*:>x", ""},
      {"third party NOGATE", "N1A>APRS:}N2B>APZ,NOGATE:>x", ""},
      {"third party RFONLY", "N1A>APRS:}N2B>APZ,RFONLY:>x", ""},
      {"third party with NOGATE outside", "N1A>APRS,NOGATE:}N2B>APZ:>x", ""},
      {"third party with TCPIP outside", "N1A>APRS,TCPIP*:}N2B>APZ:>x", ""},
      {"second level from the network", "N1A>APRS:}N2B>APZ:}N3C>APY,TCPIP*:>x", ""},
      {"second level RFONLY", "N1A>APRS:}N2B>APZ:}N3C>APY,RFONLY:>x", ""},
      {"third party query", "N1A>APRS:}N2B>APZ:?APRS?", ""},
      {"third party empty", "N1A>APRS:}N2B>APZ:", ""},
      {"third party without a header", "N1A>APRS:}no header here", ""},
      {"third party empty hop", "N1A>APRS:}N2B>APZ,,X:>x", ""},
      {"8-bit bytes", "N1A>APRS:>\x80\xff\x01\x7f end",
       "N1A>APRS,qAO,N0GATE-10:>\x80\xff\x01\x7f end\r\n"},
      {"UTF-8", "N1A>APRS:>Gr\xc3\xbc\xc3\x9f \xe2\x82\xac",
       "N1A>APRS,qAO,N0GATE-10:>Gr\xc3\xbc\xc3\x9f \xe2\x82\xac\r\n"},
      {"NUL in the information", "N1A>APRS:>a\0b"s, "N1A>APRS,qAO,N0GATE-10:>a\0b\r\n"s},
      {"spaces kept", "N1A>APRS:> padded  ", "N1A>APRS,qAO,N0GATE-10:> padded  \r\n"},
      {"CR in the middle", "N1A>APRS:>first\rsecond", "N1A>APRS,qAO,N0GATE-10:>first\r\n"},
      {"LF in the middle", "N1A>APRS:>first\nsecond", "N1A>APRS,qAO,N0GATE-10:>first\r\n"},
      {"CR in the inner information", "N1A>APRS:}N2B>APZ:>in\rout",
       "N2B>APZ,qAO,N0GATE-10:>in\r\n"},
      {"512 bytes", at_limit, line_of(at_limit)},
      {"513 bytes", over_limit, ""},
      {"over the limit before a CR is cut first", at_limit + "\rtail", line_of(at_limit)},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Tnc2Packet> packet = parse_tnc2(c.packet);
    // A packet that cannot be read ends the whole test, not just its row, since the lines below
    // use it.
    ASSERT_TRUE(packet);
    // `info` borrows the bytes of `c.packet`, which the table keeps alive through the call.
    const GateFrame frame{
        .transmitted = c.transmitted,
        .ui = c.ui,
        .pid = c.pid,
        .header = packet->header,
        .info = {reinterpret_cast<const uint8_t*>(packet->info.data()), packet->info.size()}};
    const std::optional<std::string> line = igate_line(frame, CALL);
    // No line and an empty line compare alike here, which hides nothing: a line that is built
    // always ends with CR LF.
    EXPECT_EQ(line.value_or(""), c.line);
  }
}

TEST(ParseTnc2, HeaderAndInformation) {
  // The second colon shows that only the first one ends the header.
  const auto packet = parse_tnc2("N1A-1>APRS,WIDE1-1*,WIDE2-2:>a:b");
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->header.source, "N1A-1");
  EXPECT_EQ(packet->header.destination, "APRS");
  EXPECT_EQ(packet->header.hops, (std::vector<std::string>{"WIDE1-1*", "WIDE2-2"}));
  EXPECT_EQ(packet->info, ">a:b");
  // In order: no colon, no arrow, empty source, empty destination, empty hop after a trailing
  // comma, and an arrow that comes only after the first colon.
  for (const char* bad : {"N1A>APRS", "N1A:>x", ">APRS:x", "N1A>:x", "N1A>APRS,:x", ":N1A>B"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_tnc2(bad));
  }
}

}  // namespace
