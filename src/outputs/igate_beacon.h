#pragma once

#include <string>
#include <string_view>

/// The receive-only iGate's beacon to APRS-IS: an uncompressed position
/// report with the symbol `R&` (overlay R on the alternate table's `&`),
/// "{call}>APRS,TCPIP*:!DDMM.mmN" "R" "DDDMM.mmW" "&{comment}\r\n", the
/// minutes rounded to hundredths; south and west for negative degrees.
/// `latitude` and `longitude` are finite and within -90..90 and -180..180.
std::string igate_beacon_line(std::string_view call, double latitude, double longitude,
                              std::string_view comment);
