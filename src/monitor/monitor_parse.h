#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor_frame.h"

/// Most bytes of not yet line-terminated text kept for one link. A link whose
/// pending text has reached this size loses the rest of the current line up
/// to its next line end, which then ends the truncated line as usual; so a
/// stream that never ends a line cannot exhaust memory.
inline constexpr std::size_t MAX_PENDING_TEXT = 65536;

/// A source call sign split into the call and its one-digit SSID.
struct CallSplit {
  std::string call;
  std::optional<std::string> ssid;
};

/// Splits `call_from` at its last '-' that is followed by a digit 0-9; only
/// that one digit is the SSID (N0CALL-15 gives N0CALL and 1). The split works
/// within the first line of the text that holds such a '-', as a pattern whose
/// '.' does not match LF would. Without such a '-' (N0CALL, AB-X) the call is
/// the whole text and the SSID is absent.
CallSplit split_call(std::string_view call_from);

/// `call_to`, or `call_to` + "," + the via token: the characters after the
/// first "Via " in `text` up to the first space, TAB, LF, CR or '<'.
std::string frame_path(std::string_view call_to, std::string_view text);

/// frame_path into `path` (replacing its contents, reusing its memory).
void frame_path_into(std::string_view call_to, std::string_view text, std::string& path);

/// Upper-case form of UTF-8 `text`: ASCII letters, every character with a
/// one-to-one Unicode upper-case mapping, and the Latin characters whose
/// upper case is longer (ß to SS, the ligatures ﬀ to ﬆ, ...). Other texts are
/// kept as they are.
std::string upper_text(std::string_view text);

/// True when the upper-cased destination contains "NODES".
bool is_nodes_destination(std::string_view call_to);

/// is_nodes_destination for a destination that is all ASCII.
bool ascii_has_nodes(std::string_view call_to);

/// "p" + port + ":" + first + "+" + second, where first is whichever of
/// `call_from` and `path` is not greater when both are upper-cased and
/// compared byte by byte (call_from on a tie); the texts go in unchanged.
std::string link_key(int32_t port, std::string_view call_from, std::string_view path);

/// link_key into `key` (replacing its contents, reusing its memory).
void link_key_into(int32_t port, std::string_view call_from, std::string_view path,
                   std::string& key);

/// Appends `text` to the pending text of `key` and takes out every complete
/// line (ended by LF or CR), without line ends, empty ones skipped. Whatever
/// follows the last line end stays pending, capped at MAX_PENDING_TEXT.
/// Only links with pending text have an entry: an absent entry reads as an
/// empty one, and an entry left empty is removed.
std::vector<std::string> take_lines(LinkBuffers& link_buffers, const std::string& key,
                                    std::string_view text);

/// As take_lines, appending the lines to `lines`; each line's string is taken
/// from the back of `spare` while it has any, so their memory is reused.
void take_lines_into(LinkBuffers& link_buffers, const std::string& key, std::string_view text,
                     std::vector<std::string>& lines, std::vector<std::string>& spare);

/// As take_lines_into for the link of `port`, `call_from` and `path`. While no
/// link has pending text (the usual state: the engine ends every frame's text
/// with a line end) the map is not consulted and the link key is built, into
/// `key`, only if this frame leaves text pending.
void take_link_lines_into(LinkBuffers& link_buffers, int32_t port, std::string_view call_from,
                          std::string_view path, std::string_view text,
                          std::vector<std::string>& lines, std::vector<std::string>& spare,
                          std::string& key);

/// The frame type named by the bracket of the first line ("UI", "I R2 S5",
/// "RR R3", "SABM", ...): empty without lines or with a blank bracket, the
/// whole trimmed line when its last '<' has no '>' after it.
std::string classify_frame(const std::vector<std::string>& lines);

/// classify_frame of lines whose first is `header`.
std::string classify_header(std::string_view header);
