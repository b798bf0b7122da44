/*
 * Compares whole beacon lines, line end included, with a table of positions.
 */
#include "outputs/igate_beacon.h"

#include <gtest/gtest.h>

namespace {

TEST(IgateBeacon, UncompressedPositionWithTheReceiveOnlySymbol) {
  struct Case {
    double latitude, longitude;
    const char* position;
  };
  // In the first row 0.058333333 degrees is 3.50 minutes, hence 4903.50.
  const Case cases[] = {
      {49.058333333, -72.029166667, "4903.50NR07201.75W"},
      {-33.8675, 151.207, "3352.05SR15112.42E"},
      {0, 0, "0000.00NR00000.00E"},
      {90, -180, "9000.00NR18000.00W"},
      // Minutes that round up to 60 carry into the degrees.
      {10.99999999, 9.99999999, "1100.00NR01000.00E"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(igate_beacon_line("N0CALL-10", c.latitude, c.longitude, "RX only"),
              std::string("N0CALL-10>APRS,TCPIP*:!") + c.position + "&RX only\r\n")
        << c.position;
  }
  // Small degrees show the zero padding, and an empty comment leaves `&` right before the line
  // end.
  EXPECT_EQ(igate_beacon_line("N0CALL", 1, 2, ""), "N0CALL>APRS,TCPIP*:!0100.00NR00200.00E&\r\n");
}

}  // namespace
