/*
 * Decides which heard frames are gated and writes their lines, keeping no state between calls.
 * `igate_line` checks the frame's own marks and cuts the information at its first line end;
 * `packet_line` then applies the rules to header and text, calling itself on the packet that
 * `parse_tnc2` finds inside a third-party one.
 */
#include "outputs/igate_rules.h"

#include <algorithm>
#include <array>

namespace {

// Hops that keep a packet off APRS-IS: it came from the network, or its
// sender asked for it to stay on the air.
constexpr std::array<std::string_view, 4> NOT_GATED_HOPS = {"TCPIP", "TCPXX", "NOGATE", "RFONLY"};
// Hops of a third-party packet's inner path that show it came from the
// network.
constexpr std::array<std::string_view, 2> NETWORK_HOPS = {"TCPIP", "TCPXX"};

constexpr uint8_t PID_NO_LAYER_3 = 0xF0;

std::string_view without_mark(std::string_view hop) {
  if (hop.ends_with('*')) hop.remove_suffix(1);
  return hop;
}

// Compares whole hops once the mark is off: "TCPIP*" matches, "TCPIP-1" does not.
template <std::size_t N>
bool has_hop(const Tnc2Header& header, const std::array<std::string_view, N>& calls) {
  return std::any_of(header.hops.begin(), header.hops.end(), [&](const std::string& hop) {
    return std::find(calls.begin(), calls.end(), without_mark(hop)) != calls.end();
  });
}

std::string_view up_to_line_end(std::string_view info) {
  return info.substr(0, info.find_first_of("\r\n"));
}

// The line for a packet heard with `header` and `info` (already cut at its
// first line end), or none.
std::optional<std::string> packet_line(const Tnc2Header& header, std::string_view info,
                                       std::string_view login_call) {
  // The empty test comes first because `front` on an empty view is undefined.
  if (info.empty() || info.front() == '?' || has_hop(header, NOT_GATED_HOPS)) return std::nullopt;
  if (info.front() == '}') {
    const std::optional<Tnc2Packet> inner = parse_tnc2(info.substr(1));
    if (!inner || has_hop(inner->header, NETWORK_HOPS)) return std::nullopt;
    // The inner packet meets every rule again. The recursion ends because each level drops at
    // least the `}` and a header.
    return packet_line(inner->header, inner->info, login_call);
  }
  std::string line = header.source + ">" + header.destination;
  for (const std::string& hop : header.hops) line += "," + hop;
  line += ",qAO,";
  line += login_call;
  line += ':';
  line += info;
  line += "\r\n";
  // Measured with the login call and CR LF in place: 512 bytes pass, 513 are refused, not
  // shortened.
  if (line.size() > IGATE_LINE_LIMIT) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> igate_line(const GateFrame& frame, std::string_view login_call) {
  if (frame.transmitted || !frame.ui || frame.pid != PID_NO_LAYER_3) return std::nullopt;
  const std::string_view info(reinterpret_cast<const char*>(frame.info.data()), frame.info.size());
  return packet_line(frame.header, up_to_line_end(info), login_call);
}

std::optional<Tnc2Packet> parse_tnc2(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view head = text.substr(0, colon);
  // Searched only before the colon, so a `>` in the information cannot pass for the arrow.
  const std::size_t arrow = head.find('>');
  if (arrow == std::string_view::npos || arrow == 0) return std::nullopt;
  // `info` points into `text`, which must outlive the packet.
  Tnc2Packet packet{.header = {.source = std::string(head.substr(0, arrow))},
                    .info = text.substr(colon + 1)};
  std::string_view rest = head.substr(arrow + 1);
  bool first = true;
  // A trailing comma, as in "APRS,", leaves an empty part for the next turn, which refuses the
  // packet.
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    if (part.empty()) return std::nullopt;
    if (first) {
      packet.header.destination = std::string(part);
      first = false;
    } else {
      packet.header.hops.emplace_back(part);
    }
    if (comma == std::string_view::npos) return packet;
    rest.remove_prefix(comma + 1);
  }
}
