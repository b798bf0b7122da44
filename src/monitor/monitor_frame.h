#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

/// One frame as handle_frame decodes it; lives for one handle_frame call.
struct MonitorFrame {
  std::string time_of_day;          ///< local time "%H:%M:%S" when handling began
  std::string call_from;            ///< source call sign with SSID suffix
  std::string call_to;              ///< destination call sign
  std::string call;                 ///< call_from without its SSID suffix
  std::optional<std::string> ssid;  ///< one digit, absent without a suffix
  std::string path;                 ///< call_to, or call_to + "," + via token
  std::string text;                 ///< printable_text of the frame's data
  std::vector<std::string> lines;   ///< complete lines taken by this frame
  std::string frame_type;           ///< e.g. "UI", "I R1 S2", "RR R3"; may be empty
};

/// Per-connection map from a link key to that link's text not yet ended by a
/// line end.
using LinkBuffers = std::unordered_map<std::string, std::string>;
