#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/monitor_frame.h"

/// Most bytes of not yet line-terminated text kept for one link. A link whose
/// pending text has reached this size loses the rest of the current line up
/// to its next line end, which then ends the truncated line as usual; so a
/// stream that never ends a line cannot exhaust memory.
inline constexpr std::size_t MAX_PENDING_TEXT = 65536;

/// Most bytes the pending text of all links of one connection may take, as
/// pending_charge counts them. Anyone on the air can open links and leave
/// their lines unfinished: past this, the link whose text has waited longest
/// is dropped (its text is lost, as at the end of a connection).
inline constexpr std::size_t MAX_PENDING_TOTAL = 4 << 20;

/// Bytes charged for each link with pending text on top of its key and text:
/// the bookkeeping of its entry.
inline constexpr std::size_t PENDING_LINK_OVERHEAD = 160;

/// What a link with key `key` and pending text `text` is charged against
/// MAX_PENDING_TOTAL: the memory of both strings and PENDING_LINK_OVERHEAD.
std::size_t pending_charge(const std::string& key, const std::string& text);

/// Makes `text` the pending text of the link `key` (none when empty), as
/// beginning to wait now, and drops the longest-waiting links while the total
/// is over MAX_PENDING_TOTAL.
void set_pending(LinkBuffers& links, std::string_view key, std::string_view text);

/// The pending texts by link key, for comparing and showing.
std::map<std::string, std::string> pending_texts(const LinkBuffers& links);

/// A source call sign split into the call and its one-digit SSID; views into
/// the call sign.
struct CallSplit {
  std::string_view call;
  std::optional<std::string_view> ssid;
};

/// Splits `call_from` at its last '-' that is followed by a digit 0-9; only
/// that one digit is the SSID (N0CALL-15 gives N0CALL and 1). The split works
/// within the first line of the text that holds such a '-', as a pattern whose
/// '.' does not match LF would. Without such a '-' (N0CALL, AB-X) the call is
/// the whole text and the SSID is absent.
CallSplit split_call(std::string_view call_from);

/// `call_to`, or `call_to` + "," + the via token: the characters after the
/// first "Via " in `text` up to the first space, TAB, LF, CR or '<'. A view
/// of `call_to` without a via token, else of `scratch`, which holds the path.
std::string_view frame_path(std::string_view call_to, std::string_view text, std::string& scratch);

/// Upper-case form of UTF-8 `text`: ASCII letters, every character with a
/// one-to-one Unicode upper-case mapping, and the Latin characters whose
/// upper case is longer (ß to SS, the ligatures ﬀ to ﬆ, ...). Other texts are
/// kept as they are.
std::string upper_text(std::string_view text);

/// True when the upper-cased destination contains "NODES".
bool is_nodes_destination(std::string_view call_to);

/// "p" + channel + ":" + first + "+" + second, where first is whichever of
/// `call_from` and `path` is not greater when both are upper-cased and
/// compared byte by byte (call_from on a tie); the texts go in unchanged.
/// Written into `key`, replacing its contents.
void link_key(int32_t channel, std::string_view call_from, std::string_view path, std::string& key);

/// A frame's printable text and the offsets of its line ends (CR, LF).
struct ScannedText {
  std::string_view text;
  std::span<const uint32_t> line_ends;
};

/// printable_text of `data` (with `utf8`, its UTF-8 form, see
/// append_printable_utf8_text) and its line ends, found in one pass over the
/// bytes: the text is a view of `data` itself when nothing but trailing NULs
/// (the engine ends its text with one) would be dropped, else of
/// scratch.text; the offsets are kept in scratch.line_ends. Valid until the
/// next scan with `scratch`.
ScannedText scan_text(std::span<const uint8_t> data, DecodeScratch& scratch, bool utf8);

/// Feeds the scanned text to the pending text of the link of `channel`, `call_from` and
/// `path` and appends every complete line (ended by LF or CR) to `lines`,
/// without line ends, empty ones skipped. Lines are views into `text`, except
/// a first line that continues pending text, which is joined in `state`'s
/// scratch. Whatever follows the last line end stays pending, capped at
/// MAX_PENDING_TEXT (as is every line; a cut never splits a UTF-8 sequence). An absent entry reads
/// as an empty one, and an entry left empty is removed; while no link has pending text (the usual
/// state) the link key is built only if this frame leaves text pending.
void take_link_lines(MonitorState& state, int32_t channel, std::string_view call_from,
                     std::string_view path, const ScannedText& scanned,
                     std::vector<std::string_view>& lines);

/// The frame type named by the bracket of `header`, the first line ("UI",
/// "I R2 S5", "RR R3", "SABM", ...): empty with a blank bracket, the whole
/// trimmed line when its last '<' has no '>' after it. A view of `header`,
/// a constant, or `scratch` where words are joined.
std::string_view classify_header(std::string_view header, std::string& scratch);
