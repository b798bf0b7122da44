/*
 * Reads a recording one frame at a time, from a packet capture or a text log. open_replay_file
 * tells the two apart by the first four bytes and sets `capture` for a packet capture alone;
 * read_replay_record picks the reader by that pointer. Both readers count in `number`, set `ended`
 * at the end and give the same results, so a caller can loop without knowing the format. Bad and
 * skipped records are counted too, which keeps the numbers in messages true to the file.
 */
#include "inputs/replay_file.h"

#include <pcap/pcap.h>

#include <array>
#include <cstring>

#include "frame/log_line.h"

namespace {

constexpr int64_t MICROS_PER_SECOND = 1000000;
constexpr int64_t MICROS_PER_MILLI = 1000;

// The first four bytes of a pcap capture (either byte order, microsecond or
// nanosecond times) and of a pcapng one.
bool is_capture(const std::array<unsigned char, 4>& head) {
  static constexpr std::array<std::array<unsigned char, 4>, 5> MAGICS = {{
      {0xD4, 0xC3, 0xB2, 0xA1},
      {0xA1, 0xB2, 0xC3, 0xD4},
      {0x4D, 0x3C, 0xB2, 0xA1},
      {0xA1, 0xB2, 0x3C, 0x4D},
      {0x0A, 0x0D, 0x0D, 0x0A},
  }};
  for (const auto& magic : MAGICS)
    if (head == magic) return true;
  return false;
}

std::expected<void, std::string> open_capture(ReplayFile& file) {
  char error[PCAP_ERRBUF_SIZE] = {};
  file.capture.reset(pcap_open_offline(file.name.c_str(), error));
  if (!file.capture) return std::unexpected(file.name + ": " + error);
  file.link_type = pcap_datalink(file.capture.get());
  if (file.link_type == LINKTYPE_AX25_KISS || file.link_type == LINKTYPE_AX25) return {};
  // Null for a type libpcap has no name for; the message then gives the number alone.
  const char* known = pcap_datalink_val_to_name(file.link_type);
  return std::unexpected(file.name + ": link type " + std::to_string(file.link_type) +
                         (known ? " (" + std::string(known) + ")" : std::string()) +
                         " cannot be replayed: only 202 (AX.25 with a KISS header) and 3 "
                         "(AX.25) can");
}

// Uses the current count, so it must be called after `number` has been raised for the record at
// hand.
std::string record_text(const ReplayFile& file) {
  return file.name + ": record " + std::to_string(file.number) + ": ";
}

ReplayRead read_capture_record(ReplayFile& file, ReplayRecord& record, std::string& why) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  const int got = pcap_next_ex(file.capture.get(), &header, &data);
  // For a capture file this is the normal end, not an error, and so it is not counted as a record.
  if (got == PCAP_ERROR_BREAK) {
    file.ended = true;
    return ReplayRead::end;
  }
  ++file.number;
  if (got != 1) {
    // libpcap does not read on past a record it could not read whole.
    file.ended = true;
    why = record_text(file) + pcap_geterr(file.capture.get());
    return ReplayRead::bad;
  }
  // The capture kept only part of this frame. libpcap has read the record itself whole, so `ended`
  // stays false and the next call goes on after it.
  if (header->caplen < header->len) {
    why = record_text(file) + "truncated: " + std::to_string(header->caplen) + " of " +
          std::to_string(header->len) + " bytes captured";
    return ReplayRead::bad;
  }
  std::size_t start = 0;
  record.channel = 0;
  if (file.link_type == LINKTYPE_AX25_KISS) {
    // Must come before the look at data[0], which an empty record does not have.
    if (header->caplen == 0) {
      why = record_text(file) + "no KISS header byte";
      return ReplayRead::bad;
    }
    // Only data frames carry AX.25; the other KISS commands are the TNC's.
    if ((data[0] & 0x0F) != 0) return ReplayRead::skipped;
    // A header byte of 0x20 has low nibble 0, a data frame, and gives channel 2.
    record.channel = static_cast<uint8_t>(data[0] >> 4);
    start = 1;
  }
  // pcap_open_offline gives times in microseconds, for captures with nanosecond times as well. The
  // seconds are widened before the product, which would not fit in 32 bits.
  record.unix_us = static_cast<int64_t>(header->ts.tv_sec) * MICROS_PER_SECOND + header->ts.tv_usec;
  // Copied because libpcap's buffer is good only until the next read; `start` leaves the KISS byte
  // out.
  record.ax25.assign(data + start, data + header->caplen);
  return ReplayRead::record;
}

ReplayRead read_log_record(ReplayFile& file, ReplayRecord& record, std::string& why) {
  file.line.clear();
  // A line is read a character at a time up to MAX_LOG_LINE: a file without
  // line feeds never fills the memory.
  bool too_long = false;
  // An int, so that the end-of-file value differs from every byte.
  int c = 0;
  // Goes on to the line feed even when the line is too long, so that the next call starts at a new
  // line and not in the middle of this one.
  while ((c = file.log.get()) != std::ifstream::traits_type::eof() && c != '\n') {
    if (file.line.size() < MAX_LOG_LINE)
      file.line.push_back(static_cast<char>(c));
    else
      too_long = true;
  }
  // A last line without a line feed is still returned as a line; the call after it finds nothing
  // and gives the end.
  if (c == std::ifstream::traits_type::eof() && file.line.empty() && !too_long) {
    file.ended = true;
    return ReplayRead::end;
  }
  ++file.number;
  const std::string line_text = file.name + ": line " + std::to_string(file.number) + ": ";
  if (too_long) {
    why = line_text + "longer than " + std::to_string(MAX_LOG_LINE) + " bytes";
    return ReplayRead::bad;
  }
  auto parsed = parse_log_line(file.line);
  if (!parsed) {
    why = line_text + parsed.error();
    return ReplayRead::bad;
  }
  if (parsed->kind != LogKind::UI) return ReplayRead::skipped;
  record.unix_us = parsed->unix_ms * MICROS_PER_MILLI;
  record.channel = static_cast<uint8_t>(parsed->channel);
  record.ax25 = std::move(parsed->ax25);
  return ReplayRead::record;
}

}  // namespace

void PcapClose::operator()(pcap* handle) const {
  pcap_close(handle);
}

std::expected<ReplayFile, std::string> open_replay_file(const std::string& name) {
  ReplayFile file{.name = name};
  file.log.open(name, std::ios::binary);
  if (!file.log) return std::unexpected(name + ": " + std::strerror(errno));
  std::array<unsigned char, 4> head{};
  file.log.read(reinterpret_cast<char*>(head.data()), head.size());
  // A file shorter than four bytes, even an empty one, is taken as a text log.
  if (file.log.gcount() == static_cast<std::streamsize>(head.size()) && is_capture(head)) {
    // libpcap opens the file by name for itself, so this stream is no longer needed.
    file.log.close();
    if (auto opened = open_capture(file); !opened) return std::unexpected(opened.error());
    return file;
  }
  // Reading four bytes from a shorter file leaves the stream failed, and seekg does nothing on a
  // failed stream, so the state is cleared first.
  file.log.clear();
  file.log.seekg(0);
  return file;
}

ReplayRead read_replay_record(ReplayFile& file, ReplayRecord& record, std::string& why) {
  // After a record that libpcap could not read whole, this gives the end without calling libpcap
  // again.
  if (file.ended) return ReplayRead::end;
  return file.capture ? read_capture_record(file, record, why) : read_log_record(file, record, why);
}
