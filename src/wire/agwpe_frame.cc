/*
 * Builds request headers, parses frames from a byte buffer and turns their raw fields into text.
 * Parsing goes through frame_size, which checks the length before parse_frame_into reads a field.
 * Call signs end at the first NUL and have broken UTF-8 replaced, while the append functions for
 * payload text drop what is not printable. The variants that take a string or frame from the
 * caller reuse its memory; the others wrap them and return a new object.
 */
#include "wire/agwpe_frame.h"

#include "common/byte_scan.h"
#include "common/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {

// The caller must have checked that four bytes follow `offset`. Copying avoids an unaligned read,
// and the signed result lets FF FF FF FF show up as -1.
int32_t read_le32(std::span<const uint8_t> bytes, std::size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return static_cast<int32_t>(value);
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

std::array<uint8_t, HEADER_LEN> monitor_request(uint8_t channel) {
  std::array<uint8_t, HEADER_LEN> request{};
  request[0] = channel;  // port, little-endian; the upper bytes stay 0
  request[4] = 'm';
  return request;
}

std::array<uint8_t, HEADER_LEN> raw_request() {
  std::array<uint8_t, HEADER_LEN> request{};
  request[4] = 'k';
  return request;
}

std::expected<CutFrame, FrameError> parse_frame(std::span<const uint8_t> buffer) {
  CutFrame cut;
  auto consumed = parse_frame_into(buffer, cut.frame);
  if (!consumed) return std::unexpected(std::move(consumed.error()));
  cut.consumed = *consumed;
  return cut;
}

std::string frame_error_text(const FrameError& error) {
  if (error.kind == FrameErrorKind::INCOMPLETE)
    return "Incomplete: need " + std::to_string(error.need) + " bytes total, have " +
           std::to_string(error.have);
  return "Invalid data length " + std::to_string(error.data_len) + " in frame header";
}

std::expected<std::size_t, FrameError> frame_size(std::span<const uint8_t> buffer) {
  auto incomplete = [&](std::size_t total) {
    return std::unexpected(
        FrameError{.kind = FrameErrorKind::INCOMPLETE, .need = total, .have = buffer.size()});
  };
  // Until the header is whole the data length is unknown, so only the header is asked for: 35
  // bytes give a need of 36. A header announcing 5 data bytes then raises the need to 41.
  if (buffer.size() < HEADER_LEN) return incomplete(HEADER_LEN);
  const int32_t data_len = read_le32(buffer, 28);
  // Must come before the cast below, where a negative length would turn into a huge size. The
  // upper limit also keeps a reader from waiting for gigabytes; MAX_DATA_LEN itself is accepted.
  if (data_len < 0 || data_len > MAX_DATA_LEN) {
    return std::unexpected(FrameError{.kind = FrameErrorKind::MALFORMED, .data_len = data_len});
  }
  const std::size_t total = HEADER_LEN + static_cast<std::size_t>(data_len);
  if (buffer.size() < total) return incomplete(total);
  return total;
}

std::expected<std::size_t, FrameError> parse_frame_into(std::span<const uint8_t> buffer,
                                                        AgwpeFrame& f) {
  // Nothing in `f` is written until the whole frame is known to be there, so on an error it still
  // holds the previous frame.
  auto size = frame_size(buffer);
  if (!size) return size;
  f.channel = read_le32(buffer, 0);
  f.data_kind = buffer[4];
  f.reserved1 = buffer[5];
  f.pid = buffer[6];
  f.reserved2 = buffer[7];
  std::copy_n(buffer.begin() + 8, 10, f.call_from.begin());
  std::copy_n(buffer.begin() + 18, 10, f.call_to.begin());
  f.data_len = read_le32(buffer, 28);
  f.user = static_cast<uint32_t>(read_le32(buffer, 32));
  f.data.assign(buffer.begin() + HEADER_LEN, buffer.begin() + static_cast<std::ptrdiff_t>(*size));
  return *size;
}

std::string callsign_text(std::span<const uint8_t, 10> field) {
  std::string text;
  callsign_text_into(field, text);
  return text;
}

void callsign_text_into(std::span<const uint8_t, 10> field, std::string& text) {
  // A call sign that fills the field has no NUL, and then all ten bytes are text.
  const void* nul = std::memchr(field.data(), 0, field.size());
  const std::size_t end =
      nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - field.data())
          : field.size();
  // Two integers cover the ten bytes, so one mask tests every high bit at once. Byte order does
  // not matter, since each byte gets the same test.
  uint64_t head = 0;
  uint16_t tail = 0;
  std::memcpy(&head, field.data(), 8);
  std::memcpy(&tail, field.data() + 8, 2);
  // Plain ASCII, the usual call sign, is its own text (bytes after the NUL
  // may be set; only the ones before it count).
  if (((head | tail) & 0x8080808080808080ULL) == 0 ||
      std::none_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(end),
                   [](uint8_t b) { return b >= 0x80; })) {
    text.assign(reinterpret_cast<const char*>(field.data()), end);
    return;
  }
  text.clear();
  std::size_t i = 0;
  while (i < end) {
    const uint8_t lead = field[i];
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // A broken or cut-short sequence becomes one U+FFFD and decoding resumes
    // at the byte that broke it.
    const Utf8Sequence sequence = utf8_sequence(field.data() + i, end - i);
    if (sequence.whole) {
      text.append(reinterpret_cast<const char*>(field.data() + i), sequence.length);
    } else {
      text.append(REPLACEMENT);
    }
    // For a broken sequence this is the number of bytes to skip; it must be at least 1 or the loop
    // would not end.
    i += sequence.length;
  }
}

// The returned text points into `field` or `scratch`, so it holds only while both live unchanged.
// `scratch` is touched only when the field is not plain ASCII, and such text is reported as not
// printable.
CallsignView callsign_view(const std::array<uint8_t, 10>& field, std::string& scratch) {
  const FieldScan scan = scan_field10(field.data());
  if (scan.ascii)
    return {{reinterpret_cast<const char*>(field.data()), scan.length}, scan.printable};
  callsign_text_into(field, scratch);
  return {scratch, false};
}

namespace {

// Appends the printable bytes of `bytes` to `text` and, at each other byte,
// the `kept(p, n)` bytes from there on; a byte with none kept is dropped.
// Sized once and filled through a pointer; runs of printable bytes (usually
// the whole text) are found 16 bytes at a time and copied at once.
template <typename Kept>
void append_kept_text(std::span<const uint8_t> bytes, std::string& text, Kept kept) {
  // Text already in the string stays. The input size is enough room, because each step writes no
  // more bytes than it consumes.
  const std::size_t start = text.size();
  text.resize(start + bytes.size());
  char* out = text.data() + start;
  const uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t run = printable_run(in, left);
    std::memcpy(out, in, run);
    out += run;
    in += run;
    left -= run;
    if (left == 0) break;
    // printable_run stopped here, so the next byte is not printable ASCII. `kept` must not return
    // more than `left`, or the copy would run past the input.
    const std::size_t taken = kept(in, left);
    if (taken > 0) std::memcpy(out, in, taken);
    out += taken;
    // A dropped byte still counts as used, so the loop moves on. With UTF-8 kept, 41 C3 A9 07 42
    // copies 41, keeps C3 A9, drops 07 and copies 42: four bytes out of five.
    const std::size_t used = taken > 0 ? taken : 1;
    in += used;
    left -= used;
  }
  // Cuts off the room that dropped bytes left unused.
  text.resize(static_cast<std::size_t>(out - text.data()));
}

}  // namespace

std::string printable_text(std::span<const uint8_t> bytes) {
  std::string text;
  append_printable_text(bytes, text);
  return text;
}

void append_printable_text(std::span<const uint8_t> bytes, std::string& text) {
  // Keeping nothing drops every byte of a multibyte character, so 41 C3 A9 42 becomes "AB".
  append_kept_text(bytes, text, [](const uint8_t*, std::size_t) { return std::size_t{0}; });
}

// Needs `n` of at least 1, as the first byte is read unchecked. Zero means that the byte at `p` is
// to be dropped.
std::size_t printable_utf8_length(const uint8_t* p, std::size_t n) {
  if (p[0] < 0x80) return 0;
  const Utf8Sequence sequence = utf8_sequence(p, n);
  // Also guards the read of p[1] below, since a whole sequence starting with C2 has a second byte.
  // C2 85 gives 0, while C2 A0 gives 2.
  if (!sequence.whole) return 0;
  // U+0080..U+009F are C2 80..C2 9F.
  if (p[0] == 0xC2 && p[1] <= 0x9F) return 0;
  return sequence.length;
}

void append_printable_utf8_text(std::span<const uint8_t> bytes, std::string& text) {
  append_kept_text(bytes, text, printable_utf8_length);
}
