#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Size of the fixed AGWPE header that starts every frame.
inline constexpr std::size_t HEADER_LEN = 36;

/// Most data bytes one frame may announce. Engines send a few kilobytes at
/// most; a header that announces more (or a negative length) did not come
/// from an engine, so the stream's framing has been lost there.
inline constexpr int32_t MAX_DATA_LEN = 1 << 20;

/// One received AGWPE frame: the nine header fields exactly as read, and the
/// data bytes that followed the header.
struct AgwpeFrame {
  int32_t channel = 0;  ///< the header's port field: the radio channel
  uint8_t data_kind = 0;
  uint8_t reserved1 = 0;
  uint8_t pid = 0;
  uint8_t reserved2 = 0;
  std::array<uint8_t, 10> call_from{};
  std::array<uint8_t, 10> call_to{};
  int32_t data_len = 0;
  uint32_t user = 0;
  std::vector<uint8_t> data;
};

/// Whether a frame that could not be cut may still be completed.
enum class FrameErrorKind {
  INCOMPLETE,  ///< more bytes are needed; the frame may yet arrive whole
  MALFORMED,   ///< the header can never start a valid frame
};

/// Why a frame could not be cut. Its text (frame_error_text) is built only
/// when asked for: an incomplete frame ends nearly every read.
struct FrameError {
  FrameErrorKind kind = FrameErrorKind::MALFORMED;
  std::size_t need = 0;  ///< INCOMPLETE: the bytes the frame needs in all
  std::size_t have = 0;  ///< INCOMPLETE: the bytes there are
  int32_t data_len = 0;  ///< MALFORMED: the length field as read
};

/// "Incomplete: need {need} bytes total, have {have}" or "Invalid data
/// length {data_len} in frame header".
std::string frame_error_text(const FrameError& error);

/// A frame cut from the front of a buffer and the number of bytes it used.
struct CutFrame {
  AgwpeFrame frame;
  std::size_t consumed = 0;
};

/// The 36-byte monitor-on request ('m' frame, no data) with `channel` in its
/// port field. Direwolf takes it as a toggle for the whole connection: it
/// then sends the monitor record of every frame on every channel, whatever
/// the port, so one connection sends it once.
std::array<uint8_t, HEADER_LEN> monitor_request(uint8_t channel);

/// Data kind of a raw frame record: its port is the channel, its data one
/// byte (0) and then the AX.25 frame without its checksum, address bits as
/// received.
inline constexpr uint8_t RAW_DATA_KIND = 'K';

/// The 36-byte raw-frames request ('k' frame, port 0, no data). Like the
/// monitor request it is a toggle for the whole connection: Direwolf then
/// sends, for every frame it receives on any channel, a raw frame record
/// just before the frame's monitor record. Frames the engine transmits come
/// as monitor records ('T') only. Nothing is ever transmitted because of it.
std::array<uint8_t, HEADER_LEN> raw_request();

/// The size of the frame at the front of `buffer`, header included, from its
/// length field; the one place that rule is read. INCOMPLETE while `buffer`
/// holds less than the header or the whole frame, MALFORMED for a negative
/// length or one over MAX_DATA_LEN.
std::expected<std::size_t, FrameError> frame_size(std::span<const uint8_t> buffer);

/// Cuts the frame at the front of `buffer`. Does not change the buffer.
std::expected<CutFrame, FrameError> parse_frame(std::span<const uint8_t> buffer);

/// As parse_frame, but cuts into `frame`, whose data keeps its memory from one
/// frame to the next; returns the number of bytes the frame used. `frame` is
/// unspecified after an error.
std::expected<std::size_t, FrameError> parse_frame_into(std::span<const uint8_t> buffer,
                                                        AgwpeFrame& frame);

/// A 10-byte call-sign field as text: the bytes before the first NUL, decoded
/// as UTF-8 with each maximal invalid subsequence replaced by U+FFFD; nothing
/// trimmed.
std::string callsign_text(std::span<const uint8_t, 10> field);

/// callsign_text of `field` into `text` (replacing its contents, reusing its memory).
void callsign_text_into(std::span<const uint8_t, 10> field, std::string& text);

/// callsign_text of a call-sign field as a view, and whether it is plain:
/// made only of the bytes 0x20..0x7E, so that it holds nothing a terminal
/// would act on.
struct CallsignView {
  std::string_view text;
  bool plain = false;
};

/// callsign_text of `field` as a view: of the field itself when the bytes
/// before its first NUL are all ASCII (the usual call sign), else of
/// `scratch`, which then holds the text.
CallsignView callsign_view(const std::array<uint8_t, 10>& field, std::string& scratch);

/// The bytes 0x20..0x7E, TAB, LF and CR of `bytes`, in order; every other
/// byte is dropped. The result is ASCII.
std::string printable_text(std::span<const uint8_t> bytes);

/// Appends printable_text of `bytes` to `text`.
void append_printable_text(std::span<const uint8_t> bytes, std::string& text);

/// Length of the character at the start of p[0..n) (n > 0) that the UTF-8
/// form of the printable text keeps besides the bytes printable_text keeps:
/// a whole, valid UTF-8 sequence of two to four bytes that is not one of the
/// C1 controls U+0080..U+009F; 0 for any other start, every ASCII byte
/// included.
std::size_t printable_utf8_length(const uint8_t* p, std::size_t n);

/// Appends the UTF-8 form of the printable text of `bytes` to `text`: the
/// bytes printable_text keeps and the characters printable_utf8_length
/// takes, in order; every other byte is dropped. The result is valid UTF-8.
void append_printable_utf8_text(std::span<const uint8_t> bytes, std::string& text);
