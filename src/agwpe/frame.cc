#include "agwpe/frame.h"

#include "common/byte_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {

// Copies the bytes instead of casting the pointer, so `offset` needs no alignment. There is no
// bounds check: the caller must have made sure that four bytes are there. FF FF FF FF gives -1,
// which is how a negative length becomes visible.
int32_t read_le32(std::span<const uint8_t> bytes, std::size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return static_cast<int32_t>(value);
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The range the byte after `lead` must fall in (later continuation bytes are
// always 80..BF), and how many continuation bytes `lead` needs; 0 for a byte
// that cannot start a sequence.
struct LeadRule {
  int continuations;
  uint8_t second_low;
  uint8_t second_high;
};

LeadRule lead_rule(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::array<uint8_t, HEADER_LEN> monitor_request(uint8_t channel) {
  // Zeroed as a whole, so the length field at 28 says 0 and the request ends with its header.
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
  // Only the fields that belong to the kind are used; `data_len` means nothing for INCOMPLETE, nor
  // `need` and `have` for MALFORMED.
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
  // Must come before the length is read at offset 28. The need reported here is just the header's
  // 36 bytes, so it can grow once the length is known.
  if (buffer.size() < HEADER_LEN) return incomplete(HEADER_LEN);
  const int32_t data_len = read_le32(buffer, 28);
  // Has to precede the cast below, where a negative length would turn into a huge size. The
  // largest total that passes is 36 + 1048576 = 1048612.
  if (data_len < 0 || data_len > MAX_DATA_LEN) {
    return std::unexpected(FrameError{.kind = FrameErrorKind::MALFORMED, .data_len = data_len});
  }
  const std::size_t total = HEADER_LEN + static_cast<std::size_t>(data_len);
  if (buffer.size() < total) return incomplete(total);
  return total;
}

std::expected<std::size_t, FrameError> parse_frame_into(std::span<const uint8_t> buffer,
                                                        AgwpeFrame& f) {
  auto size = frame_size(buffer);
  // Leaves before any field is written; past this point the buffer holds at least the whole
  // header, so the fixed offsets below are in range.
  if (!size) return size;
  f.port = read_le32(buffer, 0);
  f.data_kind = buffer[4];
  f.reserved1 = buffer[5];
  f.pid = buffer[6];
  f.reserved2 = buffer[7];
  std::copy_n(buffer.begin() + 8, 10, f.call_from.begin());
  std::copy_n(buffer.begin() + 18, 10, f.call_to.begin());
  f.data_len = read_le32(buffer, 28);
  f.user = static_cast<uint32_t>(read_le32(buffer, 32));
  // Takes the bytes from 36 up to the frame's size and leaves those of a following frame alone.
  // assign reuses the vector's capacity when it is large enough.
  f.data.assign(buffer.begin() + HEADER_LEN, buffer.begin() + static_cast<std::ptrdiff_t>(*size));
  return *size;
}

std::string callsign_text(std::span<const uint8_t, 10> field) {
  std::string text;
  callsign_text_into(field, text);
  return text;
}

void callsign_text_into(std::span<const uint8_t, 10> field, std::string& text) {
  const void* nul = std::memchr(field.data(), 0, field.size());
  const std::size_t end =
      nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - field.data())
          : field.size();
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
    const LeadRule rule = lead_rule(lead);
    // Take the longest valid prefix of the sequence; a broken or cut-short
    // sequence becomes one U+FFFD and decoding resumes at the offending byte.
    std::size_t j = i + 1;
    int taken = 0;
    while (taken < rule.continuations && j < end) {
      const uint8_t low = taken == 0 ? rule.second_low : 0x80;
      const uint8_t high = taken == 0 ? rule.second_high : 0xBF;
      if (field[j] < low || field[j] > high) break;
      ++j;
      ++taken;
    }
    if (rule.continuations > 0 && taken == rule.continuations) {
      text.append(reinterpret_cast<const char*>(field.data() + i), j - i);
    } else {
      text.append(REPLACEMENT);
    }
    i = j;
  }
}

// The view points into `field` or `scratch`, so it lasts only while that one stays unchanged; a
// second call with the same scratch can overwrite the first call's text.
CallsignView callsign_view(const std::array<uint8_t, 10>& field, std::string& scratch) {
  const FieldScan scan = scan_field10(field.data());
  if (scan.ascii)
    return {{reinterpret_cast<const char*>(field.data()), scan.length}, scan.printable};
  callsign_text_into(field, scratch);
  return {scratch, false};
}

std::string printable_text(std::span<const uint8_t> bytes) {
  std::string text;
  append_printable_text(bytes, text);
  return text;
}

void append_printable_text(std::span<const uint8_t> bytes, std::string& text) {
  // Sized once and filled through a pointer; runs of kept bytes (usually the
  // whole text) are found 16 bytes at a time and copied at once.
  const std::size_t start = text.size();
  text.resize(start + bytes.size());
  char* out = text.data() + start;
  const uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t run = printable_run(in, left);
    std::memcpy(out, in, run);
    out += run;
    // Skip the dropped byte that ended the run.
    in += run + (run < left);
    left -= run + (run < left);
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
}
