#include "monitor/handle_frame.h"

#include "common/clock.h"
#include "common/console.h"
#include "monitor/monitor_parse.h"
#include "monitor/position.h"
#include "monitor/quick_report.h"
#include "monitor/report.h"
#include "report/spot.h"
#include "report/udp_event.h"

std::optional<MonitorFrame> interpret_frame(const AgwpeFrame& frame, const Cli& cli,
                                            LinkBuffers& link_buffers) {
  MonitorFrame mf;
  std::string key;
  std::vector<std::string> spare;
  if (!interpret_frame_into(frame, cli, link_buffers, mf, key, spare)) return std::nullopt;
  split_call_into(mf);
  return mf;
}

void split_call_into(MonitorFrame& mf) {
  CallSplit split = split_call(mf.call_from);
  mf.call = std::move(split.call);
  mf.ssid = std::move(split.ssid);
}

bool interpret_frame_into(const AgwpeFrame& frame, const Cli& cli, LinkBuffers& link_buffers,
                          MonitorFrame& mf, std::string& key, std::vector<std::string>& spare) {
  // Frames on another channel are ignored outright.
  if (frame.port != static_cast<int32_t>(cli.channel)) return false;

  callsign_text_into(frame.call_from, mf.call_from);
  callsign_text_into(frame.call_to, mf.call_to);
  // Frames to NODES (any case, also inside a longer destination) are dropped
  // before they reach the link buffers.
  if (is_nodes_destination(mf.call_to)) return false;

  mf.time_of_day = local_time_of_day();
  mf.text.clear();
  append_printable_text(frame.data, mf.text);
  frame_path_into(mf.call_to, mf.text, mf.path);
  // The previous frame's line strings go back to the spares.
  for (std::string& line : mf.lines) spare.push_back(std::move(line));
  mf.lines.clear();
  take_link_lines_into(link_buffers, frame.port, mf.call_from, mf.path, mf.text, mf.lines, spare,
                       key);
  mf.frame_type = classify_frame(mf.lines);

  // These gates come after the link buffer was fed, so a dropped frame still
  // contributes its unterminated tail to the link's next line.
  if (mf.frame_type == "XID") return false;
  if (cli.ui_only && mf.frame_type != "UI") return false;
  return true;
}

namespace {

// Scratch records of the frame path, reused from frame to frame so that the
// steady state allocates nothing. Memory that only an unusually large frame
// needed is given back after it.
struct FrameScratch {
  MonitorFrame frame;
  std::string key;
  std::vector<std::string> spare;

  void trim() {
    static constexpr std::size_t KEPT_TEXT = 64 * 1024;
    static constexpr std::size_t KEPT_SPARES = 16;
    if (frame.text.capacity() > KEPT_TEXT) std::string().swap(frame.text);
    if (frame.lines.size() + spare.size() > KEPT_SPARES) {
      std::vector<std::string>().swap(frame.lines);
      std::vector<std::string>().swap(spare);
    }
    for (std::string& line : frame.lines) {
      if (line.capacity() > KEPT_TEXT) std::string().swap(line);
    }
  }
};

}  // namespace

void handle_frame(const AgwpeFrame& frame, const Cli& cli, LinkBuffers& link_buffers,
                  LastPositions& last_positions, TrustStore& trust) {
  const bool udp = cli.uport != UDP_DISABLED_PORT;
  // Without a spot or a datagram to feed, a plain frame (the usual kind) is
  // reported in one pass.
  if (!cli.heardmap && !udp) {
    static constexpr std::size_t KEPT_REPORT = 64 * 1024;
    static std::string report;
    std::string_view text;
    QuickOutcome outcome = quick_report(frame, cli, link_buffers, report, text);
    if (outcome == QuickOutcome::DROPPED) return;
    if (outcome == QuickOutcome::DECODED) {
      if (!report.empty()) out_text(report);
      refuse_relayed_position(text);
      if (report.capacity() > KEPT_REPORT) std::string().swap(report);
      return;
    }
  }
  static FrameScratch scratch;
  struct TrimAfter {
    FrameScratch& s;
    ~TrimAfter() { s.trim(); }
  } trim_after{scratch};
  if (!interpret_frame_into(frame, cli, link_buffers, scratch.frame, scratch.key, scratch.spare)) {
    return;
  }
  const MonitorFrame& mf = scratch.frame;
  if (!cli.debug) print_frame_report(mf);
  // Positions, the call and the SSID are read only by the spot and the
  // datagram; without either, only a relayed position's line remains to print.
  if (!cli.heardmap && !udp) {
    refuse_relayed_position(mf.text);
    return;
  }
  std::optional<Position> position = extract_position(mf.text);
  split_call_into(scratch.frame);
  StoredPosition* stored = nullptr;
  if (position) stored = &update_position(last_positions, mf.call_from, *position);
  if (!stored) stored = find_position(last_positions, mf.call_from);
  static const PositionTexts NO_TEXTS;
  const PositionTexts& texts = stored ? current_texts(*stored) : NO_TEXTS;
  spot_step(cli, mf, texts, trust);
  if (udp) send_data_event(cli, mf, texts);
}
