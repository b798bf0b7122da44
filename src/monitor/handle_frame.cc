#include "monitor/handle_frame.h"

#include "monitor/monitor_parse.h"
#include "monitor/position.h"
#include "monitor/report.h"
#include "report/spot.h"
#include "report/udp_event.h"

std::optional<MonitorFrame> interpret_frame(const AgwpeFrame& frame, const Cli& cli,
                                            LinkBuffers& link_buffers) {
  // Frames on another channel are ignored outright.
  if (frame.port != static_cast<int32_t>(cli.channel)) return std::nullopt;

  MonitorFrame mf;
  mf.call_from = callsign_text(frame.call_from);
  mf.call_to = callsign_text(frame.call_to);
  // Frames to NODES (any case, also inside a longer destination) are dropped
  // before they reach the link buffers.
  if (is_nodes_destination(mf.call_to)) return std::nullopt;

  mf.time_of_day = local_time_of_day();
  CallSplit split = split_call(mf.call_from);
  mf.call = std::move(split.call);
  mf.ssid = std::move(split.ssid);
  mf.text = printable_text(frame.data);
  mf.path = frame_path(mf.call_to, mf.text);
  mf.lines = take_lines(link_buffers, link_key(frame.port, mf.call_from, mf.path), mf.text);
  mf.frame_type = classify_frame(mf.lines);

  // These gates come after the link buffer was fed, so a dropped frame still
  // contributes its unterminated tail to the link's next line.
  if (mf.frame_type == "XID") return std::nullopt;
  if (cli.ui_only && mf.frame_type != "UI") return std::nullopt;
  return mf;
}

void handle_frame(const AgwpeFrame& frame, const Cli& cli, LinkBuffers& link_buffers,
                  LastPositions& last_positions) {
  std::optional<MonitorFrame> interpreted = interpret_frame(frame, cli, link_buffers);
  if (!interpreted) return;
  const MonitorFrame& mf = *interpreted;
  if (!cli.debug) print_frame_report(mf);
  if (std::optional<Position> position = extract_position(mf.text)) {
    update_position(last_positions, mf.call_from, *position);
  }
  // The texts are read only by the spot and the datagram; without either
  // there is nothing to copy them for.
  bool udp = cli.uport != UDP_DISABLED_PORT;
  if (!cli.heardmap && !udp) return;
  PositionTexts texts = position_texts(last_positions, mf.call_from);
  spot_step(cli, mf, texts);
  if (udp) send_data_event(cli, mf, texts);
}
