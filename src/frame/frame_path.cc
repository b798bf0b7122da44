#include "frame/frame_path.h"

#include "frame/aprs_position.h"
#include "frame/decode.h"
#include "frame/frame_kind.h"
#include "frame/json_events.h"

namespace {

// The position step: finds the frame's position (into `found`); with `kept`,
// keeps it as the source's last one and returns the source's stored entry,
// and in `changed` whether the frame's position is new or differs from the
// one whose texts were last formatted. Without `kept` the source's memory is
// left alone: only the frame's own position and the relayed-traffic line can
// come of it.
StoredPosition* position_step(const FramePath& fp, const MonitorFrame& mf, bool kept,
                              std::optional<Position>& found, bool& changed) {
  const Cli& cli = fp.cli;
  const DigitSource draw_digit = [&] { return random_digit(fp.random); };
  std::optional<Position>& position = found;
  position = cli.all_positions
                 ? position_of_any_format(mf.text, mf.call_to, information_field(mf.data),
                                          draw_digit, fp.console)
                 : extract_position(mf.text, draw_digit, fp.console);
  if (!kept) return nullptr;
  StoredPosition* stored = position ? &update_position(fp.last_positions, mf.call_from, *position)
                                    : find_position(fp.last_positions, mf.call_from);
  // The texts are brought up to date whenever a sink reads them, so texts
  // out of date mean coordinates changed since.
  changed = stored && position && !stored->texts_current;
  return stored;
}

// Only a UI frame whose information field can give its sender's position
// gives it.
bool gives_own_position(const MonitorFrame& mf, const AgwpeFrame& record) {
  return frame_kind(mf.frame_type, static_cast<char>(record.data_kind)) == FRAME_KIND_UI &&
         may_give_senders_position(information_field(mf.data));
}

// Whether `sink` needs the position step, given whether the frame can give
// its sender's position.
bool needs_position_step(const Sink& sink, bool own) {
  return sink.reads_positions || sink.reads_last_position || sink.reads_events ||
         (sink.reads_frame_position && own);
}

// Whether `sink` takes this frame's event, which then has to be written.
bool event_taken(const Sink& sink) {
  return sink.reads_events && (!sink.takes_event || sink.takes_event());
}

const PositionTexts NO_TEXTS;

// The stored position's texts, formatted first when out of date.
const PositionTexts* texts_of(StoredPosition* stored) {
  return stored ? &current_texts(*stored) : &NO_TEXTS;
}

}  // namespace

void handle_frame(std::span<const uint8_t> raw, const AgwpeFrame& frame, int64_t at_us,
                  const FramePath& fp, FrameScratch& scratch, std::span<const uint8_t> ax25) {
  const std::time_t at = second_of_micros(at_us);
  const std::string_view now = time_of_day_at(fp.clock, at);
  for (const Sink& sink : fp.sinks) {
    if (sink.on_record) sink.on_record(raw, frame, now);
  }
  MonitorFrame& mf = scratch.frame;
  if (!decode_frame(frame, fp.cli, now, scratch.monitor, mf)) return;
  ++fp.frames_heard;

  const PositionTexts* texts = &NO_TEXTS;
  StoredPosition* stored = nullptr;
  bool positioned = false;
  const bool texts_read = fp.reads.texts;
  // A sink that reads only the frame's own position needs the position step
  // only for a frame that can give its sender's position.
  const bool own = fp.reads.frame_position && gives_own_position(mf, frame);
  std::optional<Position> found;
  bool changed = false;
  std::string_view event;
  for (const Sink& sink : fp.sinks) {
    if (!positioned && needs_position_step(sink, own)) {
      stored = position_step(fp, mf, texts_read, found, changed);
      positioned = true;
    }
    if (sink.reads_positions) texts = texts_of(stored);
    if (event.empty() && event_taken(sink)) {
      texts = texts_of(stored);
      event = data_event_json(fp.cli, mf, *texts, at, fp.event_writer);
    }
    if (sink.on_frame)
      sink.on_frame(SinkFrame{.frame = mf,
                              .position = *texts,
                              .last_position = stored,
                              .frame_position = found && own ? &*found : nullptr,
                              .record = frame,
                              .ax25 = ax25,
                              .event = event,
                              .at = at,
                              .at_us = at_us,
                              .position_changed = changed});
  }
  // Without a sink that reads positions, what is left of the position step
  // is the relayed-traffic line, which needs the mark in the text.
  if (!positioned && mf.text.find(RELAYED_MARK) != std::string_view::npos)
    position_step(fp, mf, false, found, changed);
}
namespace {

void trim(std::string& text) {
  if (text.capacity() > KEPT_CAPACITY) std::string().swap(text);
}

}  // namespace

void trim_frame_path(FrameScratch& scratch) {
  DecodeScratch& s = scratch.monitor.scratch;
  for (std::string* text :
       {&s.call_from, &s.call_to, &s.text, &s.path, &s.joined_line, &s.frame_type, &s.link_key})
    trim(*text);
  if (scratch.frame.lines.capacity() > KEPT_CAPACITY / sizeof(std::string_view))
    std::vector<std::string_view>().swap(scratch.frame.lines);
  if (s.line_ends.capacity() > KEPT_CAPACITY / sizeof(uint32_t))
    std::vector<uint32_t>().swap(s.line_ends);
}
