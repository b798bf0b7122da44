#pragma once

#include <cstdint>
#include <expected>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

struct pcap;

/// One frame of a replayed file: when it was heard, on which channel, and its
/// AX.25 frame (no checksum, address bits as recorded).
struct ReplayRecord {
  int64_t unix_us = 0;  ///< microseconds since 1970-01-01T00:00:00Z
  uint8_t channel = 0;
  std::vector<uint8_t> ax25;
};

/// Closes a capture opened by libpcap.
struct PcapClose {
  void operator()(pcap* handle) const;
};

/// A file opened for replay: a capture read through libpcap, or a text log
/// read a line at a time. Nothing of it is read ahead beyond what libpcap or
/// the stream buffers.
struct ReplayFile {
  std::string name;
  std::unique_ptr<pcap, PcapClose> capture;  ///< null for a text log
  int link_type = 0;                         ///< the capture's
  std::ifstream log;
  std::string line;     ///< the log line being read, its memory reused
  uint64_t number = 0;  ///< of the last record (or line) read
  bool ended = false;   ///< nothing more can be read
};

/// Link types of the captures replayed: AX.25 with one KISS header byte
/// (channel in its high nibble), and AX.25 alone (channel 0).
inline constexpr int LINKTYPE_AX25_KISS = 202;
inline constexpr int LINKTYPE_AX25 = 3;

/// Longest log line read; a longer one is a line that does not parse.
inline constexpr std::size_t MAX_LOG_LINE = 64 * 1024;

/// Opens `name`: a pcap or pcapng capture (told by its first bytes) of one
/// of the link types above, or else a text log as --log writes it. The
/// reason otherwise, naming the file.
std::expected<ReplayFile, std::string> open_replay_file(const std::string& name);

/// What reading one record gave.
enum class ReplayRead {
  record,   ///< `record` holds the next frame
  bad,      ///< a record that cannot be read: `why` names the file and the record
  skipped,  ///< a record that holds no frame to replay (a KISS command, a log line of
            ///< a frame other than UI)
  end,      ///< nothing more
};

/// Reads the next record of `file` into `record` (its memory reused), or into
/// `why` the line that tells of a record that cannot be read: "FILE: record
/// N: what" ("line N" in a log). The records after a bad one are read, but
/// for a capture that libpcap cannot read on from (a truncated last record):
/// then the next read gives end.
ReplayRead read_replay_record(ReplayFile& file, ReplayRecord& record, std::string& why);
