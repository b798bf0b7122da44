// The byte stream from the engine: arbitrary bytes, delivered in reads of a
// chosen size, cut into frames by the link loop's own cut_frames and handed to
// handle_frame with UDP and spots off and the console discarded. For every
// frame that passes the gates (decode_frame, on a second monitoring state
// that sees the same frames), the data event and spot JSON are built and
// checked to be valid UTF-8: no text that can reach reporting makes the JSON
// writer throw; the text itself is ASCII, or valid UTF-8 with --utf8.
//
// Input layout: one option byte, one byte whose low nibble is the length of
// the my_call option that follows (0: not given), then the stream.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "discard_console.h"
#include "frame/decode.h"
#include "frame/frame_path.h"
#include "frame/json_events.h"
#include "frame/monitor_parse.h"
#include "frame/positions.h"
#include "outputs/udp_event.h"
#include "run/sinks.h"
#include "utf8_check.h"
#include "wire/agwpe_cut.h"
#include "wire/agwpe_frame.h"

namespace {

constexpr size_t READ_SIZES[] = {1024, 1, 13, 36};

Cli options_from(uint8_t flags, std::string_view my_call) {
  Cli cli;
  cli.ip = "127.0.0.1";
  cli.port = 8000;
  cli.channels = {static_cast<uint8_t>(flags & 0x03)};
  cli.debug = (flags & 0x04) != 0;
  cli.ui_only = (flags & 0x08) != 0;
  cli.uport = UDP_DISABLED_PORT;
  cli.heardmap = false;
  if (!my_call.empty()) {
    cli.my_call = std::string(my_call);
    cli.filter = {std::string(my_call)};
  }
  switch ((flags >> 4) & 0x03) {
    case 1:
      cli.my_lat = 45, cli.my_lon = -93.25;
      break;
    case 2:
      cli.my_lat = std::numeric_limits<double>::quiet_NaN();
      cli.my_lon = std::numeric_limits<double>::infinity();
      break;
    case 3:
      cli.utf8 = true;
      break;
    default:
      break;
  }
  return cli;
}

void check_reporting(const Cli& cli, const MonitorFrame& m, const LastPositions& positions) {
  PositionTexts texts = position_texts(positions, std::string(m.call_from));
  std::string event = data_event_json(cli, m, texts, 1700000000);
  std::string spot = spot_report_json(cli, m, texts, 1700000000);
  if (!is_valid_utf8(event) || !is_valid_utf8(spot)) std::abort();
  // The text is ASCII, or with utf8 valid UTF-8 without a C1 control
  // (C2 80..C2 9F).
  if (!is_valid_utf8(m.text)) std::abort();
  for (size_t i = 0; i < m.text.size(); ++i) {
    auto byte = static_cast<uint8_t>(m.text[i]);
    if (byte >= 0x80 && !cli.utf8) std::abort();
    if (byte == 0xC2 && static_cast<uint8_t>(m.text[i + 1]) <= 0x9F) std::abort();
  }
  if (event.empty() || event.front() != '{' || spot.empty() || spot.front() != '{') std::abort();
}

// What cut_frames leaves behind must be a frame that can still complete (an
// impossible length waited for would stall the connection for good), or,
// when it says the framing is lost, the header that lost it.
void check_rest(std::span<const uint8_t> rest, bool lost) {
  auto size = frame_size(rest);
  const FrameErrorKind expected = lost ? FrameErrorKind::MALFORMED : FrameErrorKind::INCOMPLETE;
  if (!rest.empty() && (size || size.error().kind != expected)) std::abort();
  if (lost && rest.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t flags = data[0];
  size_t call_len = data[1] & 0x0F;
  if (size < 2 + call_len) return 0;
  std::string_view my_call(reinterpret_cast<const char*>(data + 2), call_len);
  std::span<const uint8_t> stream(data + 2 + call_len, size - 2 - call_len);
  const Cli cli = options_from(flags, my_call);
  const size_t read_size = READ_SIZES[flags >> 6];

  std::vector<uint8_t> buffer;
  Console& console = discarded_console();
  RunState run{.cli = cli, .console = console};
  (void)set_up_sinks(run);
  const FramePath path = frame_path(run);
  FrameScratch scratch;
  AgwpeFrame cut;
  MonitorState shadow;
  MonitorFrame reported;
  const FrameSink on_frame = [&](std::span<const uint8_t> raw, const AgwpeFrame& frame) {
    if (raw.size() != HEADER_LEN + frame.data.size() || frame.data_len < 0 ||
        frame.data.size() != static_cast<size_t>(frame.data_len) ||
        !std::equal(frame.data.begin(), frame.data.end(), raw.begin() + HEADER_LEN))
      std::abort();
    handle_frame(raw, frame, std::time(nullptr), path, scratch);
    if (decode_frame(frame, cli, "14:03:09", shadow, reported))
      check_reporting(cli, reported, run.last_positions);
  };
  for (size_t pos = 0; pos < stream.size();) {
    size_t n = std::min(read_size, stream.size() - pos);
    buffer.insert(buffer.end(), stream.begin() + pos, stream.begin() + pos + n);
    pos += n;
    CutOutcome outcome = cut_frames(buffer, cut, on_frame);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(outcome.used));
    check_rest(buffer, outcome.lost.has_value());
    console_flush(console);
    if (outcome.lost) {
      // The link loop ends the connection here; the rest of the input plays
      // the next one, which starts afresh.
      buffer.clear();
      scratch = FrameScratch{};
      shadow = MonitorState{};
    }
  }
  if (pending_texts(scratch.monitor.links) != pending_texts(shadow.links)) std::abort();
  if (scratch.monitor.links.total > MAX_PENDING_TOTAL) std::abort();
  for (const auto& [key, pending] : scratch.monitor.links.entries)
    if (pending.text.size() > MAX_PENDING_TEXT) std::abort();
  return 0;
}
