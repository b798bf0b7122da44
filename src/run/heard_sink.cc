#include "run/heard_sink.h"

#include <array>
#include <memory>

#include "common/console.h"
#include "kiss/ax25.h"
#include "monitor/aprs_position.h"
#include "report/heard_file.h"

namespace {

constexpr int64_t WRITE_INTERVAL_MS = 60 * 1000;
constexpr std::size_t ADDRESS_LEN = 7;
constexpr uint8_t END_BIT = 0x01;
constexpr uint8_t H_BIT = 0x80;

// What the sink keeps between frames: the file, what was last written, and
// the path memory each frame reuses.
struct HeardKeeping {
  std::string file;
  uint64_t written = 0;  ///< the list's update count when last written
  std::string failure;   ///< the reason of the last failed write, or empty
  std::string path;
  std::string via;
};

std::optional<Position> home_of(const Cli& cli) {
  if (!cli.my_lat || !cli.my_lon) return std::nullopt;
  return Position{*cli.my_lat, *cli.my_lon};
}

// Appends address `index` of `ax25` as CALL or CALL-SSID, as the monitor text
// writes call signs; returns whether a hop has repeated the frame there.
bool append_address(std::string& out, std::span<const uint8_t> ax25, std::size_t index) {
  const std::size_t at = index * ADDRESS_LEN;
  std::array<char, 6> call{};
  std::size_t len = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    call[i] = static_cast<char>((ax25[at + i] >> 1) & 0x7F);
    if (call[i] == 0) break;
    len = i + 1;
  }
  while (len > 0 && call[len - 1] == ' ') --len;
  out.append(call.data(), len);
  const unsigned ssid = (ax25[at + 6] >> 1) & 0x0F;
  if (ssid != 0) {
    out += '-';
    if (ssid >= 10) out += '1';
    out += static_cast<char>('0' + ssid % 10);
  }
  return (ax25[at + 6] & H_BIT) != 0;
}

// The path of `ax25` (destination, then the hops) into `path`, with '*'
// after the last hop that has repeated the frame, which goes into `via`.
// Unknown, and nothing written, when the address field is not whole.
HeardRoute marked_path(std::span<const uint8_t> ax25, std::string& path, std::string& via) {
  std::size_t last = 0;
  const std::size_t limit = std::min(ax25.size(), AX25_MAX_ADDRESSES * ADDRESS_LEN);
  while (last < limit && (ax25[last] & END_BIT) == 0) ++last;
  if (last == limit || (last + 1) % ADDRESS_LEN != 0 || last + 1 < 2 * ADDRESS_LEN)
    return HeardRoute::unknown;
  const std::size_t count = (last + 1) / ADDRESS_LEN;
  std::size_t repeated = 0;  // index of the last repeated hop, or 0
  for (std::size_t i = 2; i < count; ++i)
    if (ax25[i * ADDRESS_LEN + 6] & H_BIT) repeated = i;
  path.clear();
  via.clear();
  append_address(path, ax25, 0);
  for (std::size_t i = 2; i < count; ++i) {
    path += ',';
    const std::size_t start = path.size();
    append_address(path, ax25, i);
    if (i == repeated) {
      via.assign(path, start);
      path += '*';
    }
  }
  return repeated ? HeardRoute::via : HeardRoute::direct;
}

// An object, an item or third-party traffic carries another station's
// position, not its sender's.
bool position_is_senders(const MonitorFrame& mf) {
  const std::string_view info = information_field(mf.data);
  return info.empty() || (info[0] != ';' && info[0] != ')' && info[0] != '}');
}

void save(RunState& run, HeardKeeping& k, bool stopping) {
  if (run.heard.updates == k.written && !stopping) return;
  auto written = write_heard_file(k.file, run.heard, home_of(run.cli));
  if (written) {
    k.written = run.heard.updates;
    k.failure.clear();
    return;
  }
  // A write that keeps failing for the same reason is told once, and again
  // at the stop, where the list is lost.
  if (written.error() != k.failure || stopping)
    err_line(run.console, "Warning: cannot write the heard list to " + k.file + ": " +
                              written.error() + "; the file is left as it was");
  k.failure = written.error();
}

void arm(RunState& run, const std::shared_ptr<HeardKeeping>& k) {
  loop_after(run.loop, WRITE_INTERVAL_MS, [&run, k] {
    save(run, *k, false);
    console_flush(run.console);
    arm(run, k);
  });
}

}  // namespace

SinkSetup heard_sink(RunState& run) {
  if (!run.cli.heard) return std::nullopt;
  auto k = std::make_shared<HeardKeeping>();
  k->file = *run.cli.heard;
  if (auto fault = load_heard_file(k->file, run.heard)) {
    std::string line = "Warning: cannot read the heard list " + k->file + " (" + fault->reason +
                       "): starting with an empty list";
    line += fault->not_kept.empty()
                ? "; the file is kept as " + k->file + ".bad"
                : "; the file could not be kept as " + k->file + ".bad: " + fault->not_kept;
    err_line(run.console, line);
  }
  k->written = run.heard.updates;
  arm(run, k);
  return Sink{
      .outside = true,
      .reads_frame_position = true,
      .on_frame =
          [&run, k](const SinkFrame& f) {
            // The engine's own transmissions were not heard.
            if (f.record.data_kind == 'T') return;
            const MonitorFrame& mf = f.frame;
            HeardFrame heard{.call = mf.call_from,
                             .channel = f.record.port,
                             .time = static_cast<int64_t>(run.clock.second),
                             .kind = frame_kind(mf.frame_type, f.record.data_kind)};
            heard.route =
                f.ax25.empty() ? HeardRoute::unknown : marked_path(f.ax25, k->path, k->via);
            heard.path = heard.route == HeardRoute::unknown ? mf.path : std::string_view(k->path);
            heard.via = k->via;
            if (f.frame_position && position_is_senders(mf)) heard.position = f.frame_position;
            update_heard(run.heard, heard);
          },
      .on_stop = [&run, k] { save(run, *k, true); },
  };
}

std::string heard_json(const RunState& run) {
  return heard_json(run.heard, home_of(run.cli));
}
