#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

/// One link's text not yet ended by a line end, and when it began waiting.
struct PendingText {
  std::string text;
  std::uint64_t since = 0;  ///< the connection's count of waits begun before it
};

/// Per-connection pending text of the links, by link key; only links with
/// pending text have an entry. `total` is what the entries are charged (see
/// pending_charge), kept at most MAX_PENDING_TOTAL by dropping the link whose
/// text has waited longest; `waiting` lists (since, key) oldest first, where
/// a record whose `since` no longer matches its entry is left over from a
/// wait that has ended.
struct LinkBuffers {
  std::unordered_map<std::string, PendingText> entries;
  std::deque<std::pair<std::uint64_t, std::string>> waiting;
  std::uint64_t next_since = 0;
  std::size_t total = 0;
};

/// Memory the decoder writes into where a frame's own bytes cannot be viewed
/// as they are (dropped bytes, non-ASCII call signs, a joined line, a path
/// with a via token, a frame type made of several words). Owned by the
/// connection and reused from frame to frame.
struct DecodeScratch {
  std::string call_from;
  std::string call_to;
  std::string text;
  std::string path;
  std::string joined_line;
  std::string frame_type;
  std::string link_key;
  std::vector<uint32_t> line_ends;
};

/// The monitoring state of one engine connection: the links' pending text
/// and the decoder's scratch. Nothing of it outlives the connection.
struct MonitorState {
  LinkBuffers links;
  DecodeScratch scratch;
};

/// One decoded frame. Its views point into the frame record's bytes, the
/// connection's MonitorState and the run's clock cache, and stay valid until
/// the next frame is decoded with them.
struct MonitorFrame {
  int32_t channel = 0;           ///< the channel it was heard on
  std::string_view time_of_day;  ///< local time "%H:%M:%S" when handling began
  std::string_view call_from;    ///< source call sign with SSID suffix
  std::string_view call_to;      ///< destination call sign
  /// Both call signs, and so the path, are made only of the bytes 0x20..0x7E
  /// (the via token always is): nothing in them for terminal safety to
  /// replace.
  bool plain_calls = false;
  std::string_view path;  ///< call_to, or call_to + "," + via token
  /// The lines can hold only the bytes 0x20..0x7E and TAB, which is so
  /// unless the text keeps UTF-8: nothing in them for terminal safety to
  /// replace.
  bool plain_text = true;
  std::string_view text;                ///< printable_text of the frame's data, or its UTF-8 form
  std::vector<std::string_view> lines;  ///< complete lines taken by this frame
  std::string_view frame_type;          ///< e.g. "UI", "I R1 S2", "RR R3"; may be empty
  std::span<const uint8_t> data;        ///< the frame's data bytes as received
};
