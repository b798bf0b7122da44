/*
 * Fills one reused monitor frame step by step: call signs, scanned text, path, link lines, frame
 * type. Each step reads what earlier ones stored, and the scratch strings behind the views belong
 * to the shared monitor state.
 */
#include "frame/decode.h"

#include "frame/monitor_parse.h"

bool decode_frame(const AgwpeFrame& frame, const Cli& cli, std::string_view time_of_day,
                  MonitorState& state, MonitorFrame& mf) {
  if (!watches_channel(cli, frame.channel)) return false;
  DecodeScratch& scratch = state.scratch;
  const CallsignView from = callsign_view(frame.call_from, scratch.call_from);
  const CallsignView to = callsign_view(frame.call_to, scratch.call_to);
  mf.call_from = from.text;
  mf.call_to = to.text;
  mf.plain_calls = from.plain && to.plain;
  if (is_nodes_destination(mf.call_to)) return false;

  mf.channel = frame.channel;
  mf.time_of_day = time_of_day;
  mf.data = frame.data;
  const ScannedText scanned = scan_text(frame.data, scratch, cli.utf8);
  mf.plain_text = !cli.utf8;
  mf.text = scanned.text;
  mf.path = frame_path(mf.call_to, mf.text, scratch.path);
  mf.lines.clear();
  take_link_lines(state, frame.channel, mf.call_from, mf.path, scanned, mf.lines);
  mf.frame_type =
      mf.lines.empty() ? std::string_view() : classify_header(mf.lines.front(), scratch.frame_type);
  if (mf.frame_type == "XID") return false;
  // With no line taken from the link the type is empty, which also counts as not UI here.
  if (cli.ui_only && mf.frame_type != "UI") return false;
  return true;
}
