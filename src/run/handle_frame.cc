/*
 * Takes one received frame through decoding to the console and, where enabled, on to the spot and
 * the datagram. The decoded record lives in the caller's reusable path, so what a large frame made
 * it grow stays until trim_frame_path runs. Positions are remembered per sender in the run, which
 * lets a later frame without one still be reported with texts.
 */
#include "run/handle_frame.h"

#include "agwpe/dump.h"
#include "monitor/aprs_position.h"
#include "monitor/decode.h"
#include "monitor/report.h"
#include "report/spot.h"
#include "report/udp_event.h"

void handle_frame(std::span<const uint8_t> raw, const AgwpeFrame& frame, RunState& run,
                  FramePath& path) {
  const Cli& cli = run.cli;
  const std::string_view now = local_time_of_day(run.clock);
  // Dumped before the decode, so a frame that the decode then turns away still shows up in debug
  // output.
  if (cli.debug) append_frame_dump(raw, frame, now, run.console.pending);
  MonitorFrame& mf = path.frame;
  if (!decode_frame(frame, cli, now, path.monitor, mf)) return;
  if (!cli.debug) append_frame_report(mf, run.console.pending);

  const bool udp = cli.uport != UDP_DISABLED_PORT;
  // Only the spot and the datagram read positions. Without either, what is
  // left of the position step is the relayed-traffic line, which needs the
  // mark in the text.
  const bool kept = cli.heardmap || udp;
  if (!kept && mf.text.find(RELAYED_MARK) == std::string_view::npos) return;
  const DigitSource draw_digit = [&] { return random_digit(run.random); };
  std::optional<Position> position =
      cli.all_positions ? position_of_any_format(mf.text, mf.call_to, information_field(mf.data),
                                                 draw_digit, run.console)
                        : extract_position(mf.text, draw_digit, run.console);
  if (!kept) return;
  // A frame without a position falls back on the sender's stored one; stored is null when there is
  // none.
  StoredPosition* stored = position ? &update_position(run.last_positions, mf.call_from, *position)
                                    : find_position(run.last_positions, mf.call_from);
  const PositionTexts no_texts;
  const PositionTexts& texts = stored ? current_texts(*stored) : no_texts;
  spot_step(cli, mf, texts, run.console, run.trust);
  if (udp) send_data_event(cli, mf, texts, run.console, run.events);
}

namespace {

void trim(std::string& text) {
  // Swapping with an empty string releases the buffer, which clear() would not do. The text is
  // lost, so trim only between frames.
  if (text.capacity() > KEPT_CAPACITY) std::string().swap(text);
}

}  // namespace

void trim_frame_path(FramePath& path) {
  DecodeScratch& s = path.monitor.scratch;
  for (std::string* text :
       {&s.call_from, &s.call_to, &s.text, &s.path, &s.joined_line, &s.frame_type, &s.link_key})
    trim(*text);
  // Capacity counts elements, hence the division: with 16-byte views the limit is 65536 / 16 =
  // 4096 lines.
  if (path.frame.lines.capacity() > KEPT_CAPACITY / sizeof(std::string_view))
    std::vector<std::string_view>().swap(path.frame.lines);
  if (s.line_ends.capacity() > KEPT_CAPACITY / sizeof(uint32_t))
    std::vector<uint32_t>().swap(s.line_ends);
}
