#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Longest line sent to APRS-IS, CR LF included.
inline constexpr std::size_t IGATE_LINE_LIMIT = 512;

/// A packet's header in TNC2 form: source and destination (CALL or
/// CALL-SSID) and the hops of the path, each as written, the last hop that
/// repeated the packet followed by `*`.
struct Tnc2Header {
  std::string source;
  std::string destination;
  std::vector<std::string> hops;
};

/// A frame as the gate sees it.
struct GateFrame {
  /// The engine itself transmitted it (an AGWPE 'T' record).
  bool transmitted = false;
  /// A UI frame, whatever its poll bit.
  bool ui = false;
  uint8_t pid = 0;
  Tnc2Header header;
  /// The information field, byte for byte.
  std::span<const uint8_t> info;
};

/// The line a receive-only iGate logged in as `login_call` sends for `frame`
/// ("{source}>{destination}{,hop...},qAO,{login_call}:{info}\r\n", the
/// information up to its first CR or LF), or none when the frame is not
/// gated: one the engine transmitted; not UI with PID 0xF0; an empty
/// information field; a hop TCPIP, TCPXX, NOGATE or RFONLY (with or without
/// `*`); a generic query (information starting with `?`); a line over
/// IGATE_LINE_LIMIT bytes. A third-party packet (information starting with
/// `}`) is judged and sent as the packet inside it, whose own path must not
/// hold TCPIP or TCPXX either; one whose inner header cannot be read is not
/// gated.
std::optional<std::string> igate_line(const GateFrame& frame, std::string_view login_call);

/// A packet in TNC2 text form: its header and the information after the
/// first `:`.
struct Tnc2Packet {
  Tnc2Header header;
  std::string_view info;  ///< a view into the parsed text
};

/// The packet in `text` ("SRC>DST[,HOP...]:INFO"); none when `text` has no
/// such header: no `>` before the first `:`, an empty source, destination or
/// hop.
std::optional<Tnc2Packet> parse_tnc2(std::string_view text);
