#include "wire/ax25.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr std::size_t ADDRESS_LEN = 7;
constexpr uint8_t END_BIT = 0x01;
constexpr uint8_t C_BIT = 0x80;
// In a digipeater's address the bit C_BIT holds is "has been repeated".
constexpr uint8_t H_BIT = 0x80;
constexpr uint8_t PID_ESCAPE = 0xFF;
constexpr uint8_t PID_NO_LAYER_3 = 0xF0;
constexpr uint8_t PID_SEGMENT = 0x08;

// The byte at `at`, or 0 past the end: the engine's frame buffer is zeroed
// beyond the frame, and its descriptions read it there.
uint8_t byte_at(std::span<const uint8_t> f, std::size_t at) {
  return at < f.size() ? f[at] : 0;
}

// Address `index` as the engine writes it into a call-sign field: the six
// characters with trailing blanks cleared, then "-SSID" after the first NUL
// unless the SSID is 0. A NUL inside the call shortens it as text, as it does
// there.
std::array<uint8_t, 10> address_field(std::span<const uint8_t> f, std::size_t index) {
  std::array<uint8_t, 10> field{};
  const std::size_t at = index * ADDRESS_LEN;
  for (std::size_t i = 0; i < 6; ++i) field[i] = (f[at + i] >> 1) & 0x7F;
  for (std::size_t i = 6; i-- > 0 && field[i] == ' ';) field[i] = 0;
  const unsigned ssid = (f[at + 6] >> 1) & 0x0F;
  if (ssid != 0) {
    // Written by hand: a formatted print here is much of a frame's cost.
    auto end = static_cast<std::size_t>(std::find(field.begin(), field.end(), 0) - field.begin());
    field[end++] = '-';
    if (ssid >= 10) field[end++] = '1';
    field[end++] = static_cast<uint8_t>('0' + ssid % 10);
    field[end] = 0;
  }
  return field;
}

// The call-sign field as text: its bytes before the first NUL.
void put_field(std::vector<uint8_t>& data, const std::array<uint8_t, 10>& field) {
  data.insert(data.end(), field.begin(), std::find(field.begin(), field.end(), 0));
}

// How many addresses the frame has: the first byte with its low bit set ends
// the address field, and it must end the seventh byte of an address.
std::expected<std::size_t, std::string> address_count(std::span<const uint8_t> f) {
  const std::size_t limit = std::min(f.size(), AX25_MAX_ADDRESSES * ADDRESS_LEN);
  std::size_t last = 0;
  while (last < limit && (f[last] & END_BIT) == 0) ++last;
  if (last == limit) {
    return std::unexpected(std::string("address without end bit within 10 addresses"));
  }
  if ((last + 1) % ADDRESS_LEN != 0) {
    return std::unexpected("address end bit inside a call sign (byte " + std::to_string(last + 1) +
                           ")");
  }
  const std::size_t count = (last + 1) / ADDRESS_LEN;
  if (count < 2) return std::unexpected(std::string("no source address"));
  if (count * ADDRESS_LEN >= f.size()) return std::unexpected(std::string("no control byte"));
  return count;
}

struct Description {
  uint8_t data_kind = 'S';
  std::size_t info_at = 0;
  char text[64] = {};
};

// The frame's description in angle brackets and where its information
// starts. I and S frames may have a second control byte (modulo 128), which
// the frame alone cannot tell; like the engine, take it for an S frame with a
// byte after the control byte, and for an I frame whose first information
// byte would be a pid of 0xF0 or 0x08.
Description describe(std::span<const uint8_t> f, std::size_t control_at) {
  Description d;
  const uint8_t c = f[control_at];
  const bool i_frame = (c & 0x01) == 0;
  const bool s_frame = (c & 0x03) == 0x01;
  const bool ui_frame = c == 0x03 || c == 0x13;
  bool modulo_128 = false;
  if (s_frame) {
    modulo_128 = control_at + 1 < f.size();
  } else if (i_frame) {
    const std::size_t pids = byte_at(f, control_at + 1) == PID_ESCAPE ? 2 : 1;
    const uint8_t first = byte_at(f, control_at + 1 + pids);
    modulo_128 = first == PID_NO_LAYER_3 || first == PID_SEGMENT;
  }
  const std::size_t pid_at = control_at + (modulo_128 ? 2 : 1);
  const uint8_t pid = byte_at(f, pid_at);
  const std::size_t pids = i_frame || ui_frame ? (pid == PID_ESCAPE ? 2 : 1) : 0;
  d.info_at = pid_at + pids;
  const int info_len = d.info_at < f.size() ? static_cast<int>(f.size() - d.info_at) : 0;

  const bool dst_c = (f[6] & C_BIT) != 0;
  const bool src_c = (f[13] & C_BIT) != 0;
  const char* pf_word = dst_c == src_c ? "PF" : (dst_c ? "P" : "F");
  const uint8_t c2 = byte_at(f, control_at + 1);
  const int pf = modulo_128 ? c2 & 1 : (c >> 4) & 1;
  const int nr = modulo_128 ? (c2 >> 1) & 0x7F : (c >> 5) & 7;
  char* out = d.text;
  const std::size_t size = sizeof d.text;

  if (i_frame) {
    d.data_kind = 'I';
    const int ns = modulo_128 ? (c >> 1) & 0x7F : (c >> 1) & 7;
    std::snprintf(out, size, "<I S%d R%d pid=0x%02X Len=%d %s=%d >", ns, nr, pid, info_len, pf_word,
                  pf);
    return d;
  }
  if (s_frame) {
    static constexpr const char* S_NAMES[] = {"RR", "RNR", "REJ", "SREJ"};
    const int kind = (c >> 2) & 3;
    if (kind == 3) {
      std::snprintf(out, size, "<SREJ R%d %s=%d Len=%d >", nr, pf_word, pf, info_len);
    } else {
      std::snprintf(out, size, "<%s R%d %s=%d >", S_NAMES[kind], nr, pf_word, pf);
    }
    return d;
  }
  switch (c & 0xEF) {
    case 0x03:
      d.data_kind = 'U';
      std::snprintf(out, size, "<UI pid=%02X Len=%d %s=%d >", pid, info_len, pf_word, pf);
      break;
    case 0x6F:
      std::snprintf(out, size, "<SABME %s=%d >", pf_word, pf);
      break;
    case 0x2F:
      std::snprintf(out, size, "<SABM %s=%d >", pf_word, pf);
      break;
    case 0x43:
      std::snprintf(out, size, "<DISC %s=%d >", pf_word, pf);
      break;
    case 0x0F:
      std::snprintf(out, size, "<DM %s=%d >", pf_word, pf);
      break;
    case 0x63:
      std::snprintf(out, size, "<UA %s=%d >", pf_word, pf);
      break;
    case 0x87:
      std::snprintf(out, size, "<FRMR %s=%d >", pf_word, pf);
      break;
    case 0xAF:
      std::snprintf(out, size, "<XID %s=%d Len=%d >", pf_word, pf, info_len);
      break;
    case 0xE3:
      std::snprintf(out, size, "<TEST %s=%d Len=%d >", pf_word, pf, info_len);
      break;
    default:
      std::snprintf(out, size, "<U other??? >");
      break;
  }
  return d;
}

// Index of the last digipeater address with its H bit set, or 0 when none.
std::size_t last_repeated(std::span<const uint8_t> f, std::size_t addresses) {
  std::size_t last = 0;
  for (std::size_t i = 2; i < addresses; ++i)
    if ((f[i * ADDRESS_LEN + 6] & H_BIT) != 0) last = i;
  return last;
}

void put_le32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

namespace {

// Appends address `index` of `ax25` as the monitor text writes call signs.
void append_call(std::string& out, std::span<const uint8_t> ax25, std::size_t index) {
  const std::array<uint8_t, 10> field = address_field(ax25, index);
  const auto end = std::find(field.begin(), field.end(), 0);
  out.append(reinterpret_cast<const char*>(field.data()),
             static_cast<std::size_t>(end - field.begin()));
}

// Appends the destination and the hops of the frame's `addresses` address
// fields, comma-separated, '*' after the last hop that repeated it, which
// goes into `via` when given.
void append_path(std::string& out, std::span<const uint8_t> ax25, std::size_t addresses,
                 std::string* via) {
  const std::size_t repeated = last_repeated(ax25, addresses);
  append_call(out, ax25, 0);
  for (std::size_t i = 2; i < addresses; ++i) {
    out.push_back(',');
    const std::size_t start = out.size();
    append_call(out, ax25, i);
    if (i == repeated) {
      if (via) via->assign(out, start);
      out.push_back('*');
    }
  }
}

}  // namespace

bool tnc2_path_into(std::span<const uint8_t> ax25, std::string& path, std::string& via) {
  path.clear();
  via.clear();
  auto addresses = address_count(ax25);
  if (!addresses) return false;
  append_path(path, ax25, *addresses, &via);
  return true;
}

std::optional<std::size_t> append_tnc2_addresses(std::string& out, std::span<const uint8_t> ax25) {
  auto addresses = address_count(ax25);
  if (!addresses) return std::nullopt;
  append_call(out, ax25, 1);
  out.push_back('>');
  append_path(out, ax25, *addresses, nullptr);
  return *addresses * ADDRESS_LEN;
}

std::string tnc2_path(std::span<const uint8_t> ax25) {
  std::string path, via;
  tnc2_path_into(ax25, path, via);
  return path;
}

std::string last_repeater(std::span<const uint8_t> ax25) {
  std::string path, via;
  tnc2_path_into(ax25, path, via);
  return via;
}

std::optional<Ax25Addresses> ax25_addresses(std::span<const uint8_t> ax25) {
  auto addresses = address_count(ax25);
  if (!addresses) return std::nullopt;
  Ax25Addresses a{.control_at = *addresses * ADDRESS_LEN};
  append_call(a.source, ax25, 1);
  append_call(a.destination, ax25, 0);
  const std::size_t repeated = last_repeated(ax25, *addresses);
  for (std::size_t i = 2; i < *addresses; ++i) {
    append_call(a.hops.emplace_back(), ax25, i);
    if (i == repeated) a.hops.back().push_back('*');
  }
  return a;
}

std::expected<void, std::string> ax25_to_monitor_frame(std::span<const uint8_t> ax25,
                                                       uint8_t channel,
                                                       std::string_view time_of_day,
                                                       AgwpeFrame& frame) {
  if (ax25.size() < AX25_MIN_FRAME) {
    return std::unexpected("shorter than 15 bytes (" + std::to_string(ax25.size()) + ")");
  }
  auto addresses = address_count(ax25);
  if (!addresses) return std::unexpected(addresses.error());
  const Description d = describe(ax25, *addresses * ADDRESS_LEN);

  frame.channel = channel;
  frame.data_kind = d.data_kind;
  frame.reserved1 = 0;
  frame.pid = 0;
  frame.reserved2 = 0;
  frame.call_from = address_field(ax25, 1);
  frame.call_to = address_field(ax25, 0);
  frame.user = 0;

  std::vector<uint8_t>& data = frame.data;
  data.clear();
  const auto put = [&data](std::string_view piece) {
    data.insert(data.end(), piece.begin(), piece.end());
  };
  char channel_text[16];
  put(std::string_view(channel_text,
                       static_cast<std::size_t>(std::snprintf(channel_text, sizeof channel_text,
                                                              " %u:Fm ", channel + 1u))));
  put_field(data, frame.call_from);
  put(" To ");
  put_field(data, frame.call_to);
  for (std::size_t i = 2; i < *addresses; ++i) {
    put(i == 2 ? " Via " : ",");
    put_field(data, address_field(ax25, i));
  }
  put(" ");
  put(d.text);
  put("[");
  put(time_of_day);
  put("]\r");
  if (d.info_at < ax25.size()) {
    data.insert(data.end(), ax25.begin() + static_cast<std::ptrdiff_t>(d.info_at), ax25.end());
    data.push_back('\r');
  }
  data.push_back(0);
  frame.data_len = static_cast<int32_t>(data.size());
  return {};
}

std::string ax25_description(std::span<const uint8_t> ax25) {
  auto addresses = address_count(ax25);
  if (!addresses) return {};
  return describe(ax25, *addresses * ADDRESS_LEN).text;
}

void agwpe_wire_bytes(const AgwpeFrame& frame, std::vector<uint8_t>& bytes) {
  bytes.clear();
  put_le32(bytes, static_cast<uint32_t>(frame.channel));
  bytes.insert(bytes.end(), {frame.data_kind, frame.reserved1, frame.pid, frame.reserved2});
  bytes.insert(bytes.end(), frame.call_from.begin(), frame.call_from.end());
  bytes.insert(bytes.end(), frame.call_to.begin(), frame.call_to.end());
  put_le32(bytes, static_cast<uint32_t>(frame.data_len));
  put_le32(bytes, frame.user);
  bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
}
