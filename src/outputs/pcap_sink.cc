#include "outputs/pcap_sink.h"

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/console.h"

namespace {

constexpr int LINKTYPE_AX25_KISS = 202;
constexpr int SNAPLEN = 65535;
constexpr int64_t MICROS_PER_SECOND = 1000000;

/// The pcap file the sink writes, the handle libpcap opened it through and
/// the records not yet written to it.
struct PcapFile {
  std::string path;
  Console& console;
  pcap_t* dead = nullptr;
  pcap_dumper_t* dumper = nullptr;
  std::vector<uint8_t> held;
  bool failing = false;  ///< the last write out failed, and was warned of

  PcapFile(std::string file_path, Console& run_console)
      : path(std::move(file_path)), console(run_console) {}
  PcapFile(const PcapFile&) = delete;
  PcapFile& operator=(const PcapFile&) = delete;
  ~PcapFile();
};

// Opens (or begins) the file at its path; the reason when it cannot be.
std::expected<void, std::string> open_pcap(PcapFile& file) {
  file.dumper = pcap_dump_open_append(file.dead, file.path.c_str());
  if (!file.dumper) return std::unexpected(std::string(pcap_geterr(file.dead)));
  return {};
}

// What the turn gave goes out; a turn without frames writes nothing.
void write_out(PcapFile& file) {
  if (!file.dumper || file.held.empty()) return;
  std::FILE* out = pcap_dump_file(file.dumper);
  // Flushed even when the write fell short, so that what was taken goes out.
  const bool short_write =
      std::fwrite(file.held.data(), 1, file.held.size(), out) != file.held.size();
  const bool failed = pcap_dump_flush(file.dumper) != 0 || short_write;
  file.held.clear();
  if (failed && !file.failing)
    err_line(file.console, "Warning: --pcap " + file.path + ": write failed");
  file.failing = failed;
}

PcapFile::~PcapFile() {
  write_out(*this);
  if (dumper) pcap_dump_close(dumper);
  if (dead) pcap_close(dead);
}

void reopen(PcapFile& file) {
  if (file.dumper) pcap_dump_close(file.dumper);
  file.dumper = nullptr;
  file.failing = false;
  if (auto opened = open_pcap(file); !opened)
    err_line(file.console,
             "Warning: --pcap: " + opened.error() + " (no frames written until the next SIGHUP)");
}

// The record as pcap_dump writes it to a file libpcap opened for appending
// (its header in the machine's byte order, the time in microseconds), held
// so that all the frames of a loop turn go in one write.
void dump_frame(PcapFile& file, const SinkFrame& f) {
  if (!file.dumper || f.ax25.empty()) return;
  const int64_t second = second_of_micros(f.at_us);
  const auto length = static_cast<uint32_t>(f.ax25.size() + 1);
  const uint32_t header[] = {static_cast<uint32_t>(second),
                             static_cast<uint32_t>(f.at_us - second * MICROS_PER_SECOND), length,
                             length};
  const auto* bytes = reinterpret_cast<const uint8_t*>(header);
  file.held.insert(file.held.end(), bytes, bytes + sizeof header);
  file.held.push_back(static_cast<uint8_t>((f.record.channel & 0x0F) << 4));
  file.held.insert(file.held.end(), f.ax25.begin(), f.ax25.end());
}

}  // namespace

SinkSetup pcap_sink(const RunContext& run) {
  if (!run.cli.pcap) return std::nullopt;
  auto file = std::make_shared<PcapFile>(*run.cli.pcap, run.console);
  file->dead = pcap_open_dead_with_tstamp_precision(LINKTYPE_AX25_KISS, SNAPLEN,
                                                    PCAP_TSTAMP_PRECISION_MICRO);
  if (!file->dead) return std::unexpected(std::string("--pcap: out of memory"));
  if (auto opened = open_pcap(*file); !opened)
    return std::unexpected(SinkError("--pcap: " + opened.error(), 2));
  PcapFile& f = *file;
  return Sink{.needs_ax25 = true,
              .on_frame = [&f](const SinkFrame& frame) { dump_frame(f, frame); },
              .before_sleep = [&f] { write_out(f); },
              .on_reopen =
                  [&f] {
                    write_out(f);
                    reopen(f);
                  },
              .state = std::move(file)};
}
