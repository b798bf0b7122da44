// The byte stream from the engine: arbitrary bytes, delivered in reads of a
// chosen size, cut into frames by the link loop's own cut_frames and handed to
// handle_frame with UDP and spots off and the console discarded. For every
// frame that passes the gates (interpret_frame, on a second set of link
// buffers that sees the same frames), the data event and spot JSON are built
// and checked to be valid UTF-8: no text that can reach reporting makes the
// JSON writer throw. Wherever the one-pass lane of handle_frame takes a frame,
// its outcome is checked against the full decoding.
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

#include "agwpe/dump.h"
#include "agwpe/frame.h"
#include "agwpe/link.h"
#include "cli/cli.h"
#include "discard_console.h"
#include "monitor/handle_frame.h"
#include "monitor/monitor_parse.h"
#include "monitor/quick_report.h"
#include "monitor/report.h"
#include "report/json_events.h"
#include "report/positions.h"
#include "report/udp_event.h"
#include "utf8_check.h"

namespace {

constexpr size_t READ_SIZES[] = {1024, 1, 13, 36};

Cli options_from(uint8_t flags, std::string_view my_call) {
  Cli cli;
  cli.ip = "127.0.0.1";
  cli.port = 8000;
  cli.channel = flags & 0x03;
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
    default:
      break;
  }
  return cli;
}

void check_reporting(const Cli& cli, const MonitorFrame& m, const LastPositions& positions) {
  PositionTexts texts = position_texts(positions, m.call_from);
  std::string event = data_event_json(cli, m, texts, 1700000000);
  std::string spot = spot_report_json(cli, m, texts, 1700000000);
  if (!is_valid_utf8(event) || !is_valid_utf8(spot)) std::abort();
  if (event.empty() || event.front() != '{' || spot.empty() || spot.front() != '{') std::abort();
}

// What cut_frames leaves behind must be a frame that can still complete: a
// negative length waited for would stall the connection for good.
void check_rest(std::span<const uint8_t> rest) {
  if (rest.size() < HEADER_LEN) return;
  auto cut = parse_frame(rest);
  if (cut || cut.error().message.find("Incomplete") == std::string::npos) std::abort();
  int32_t data_len = static_cast<int32_t>(rest[28] | rest[29] << 8 | rest[30] << 16 |
                                          static_cast<uint32_t>(rest[31]) << 24);
  if (data_len < 0 || rest.size() >= HEADER_LEN + static_cast<size_t>(data_len)) std::abort();
}

// The one-pass lane, wherever it takes a frame, must agree with the full
// decoding of the same frame (on link buffers in the same state, which the
// lane only takes when empty): gate outcome, text, report past its time.
void check_quick_lane(const AgwpeFrame& frame, const Cli& cli, const LinkBuffers& link_buffers) {
  static std::string report;
  std::string_view text;
  QuickOutcome outcome = quick_report(frame, cli, link_buffers, report, text);
  if (outcome == QuickOutcome::NOT_PLAIN) return;
  LinkBuffers fresh;
  std::optional<MonitorFrame> full = interpret_frame(frame, cli, fresh);
  if (!fresh.empty() || full.has_value() != (outcome == QuickOutcome::DECODED)) std::abort();
  if (!full) return;
  if (text != full->text) std::abort();
  std::string expected = cli.debug ? std::string() : frame_report_text(*full);
  if (report.size() != expected.size()) std::abort();
  if (!cli.debug && report.compare(8, std::string::npos, expected, 8) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  discard_console();
  return 0;
}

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
  LinkBuffers link_buffers, shadow;
  LastPositions last_positions;
  TrustStore trust;
  const FrameSink on_frame = [&](std::span<const uint8_t> raw, const AgwpeFrame& frame) {
    if (raw.size() != HEADER_LEN + frame.data.size() || frame.data_len < 0 ||
        frame.data.size() != static_cast<size_t>(frame.data_len) ||
        !std::equal(frame.data.begin(), frame.data.end(), raw.begin() + HEADER_LEN))
      std::abort();
    if (cli.debug) dump_frame(raw, frame);
    check_quick_lane(frame, cli, link_buffers);
    handle_frame(frame, cli, link_buffers, last_positions, trust);
    if (auto reported = interpret_frame(frame, cli, shadow))
      check_reporting(cli, *reported, last_positions);
  };
  for (size_t pos = 0; pos < stream.size();) {
    size_t n = std::min(read_size, stream.size() - pos);
    buffer.insert(buffer.end(), stream.begin() + pos, stream.begin() + pos + n);
    pos += n;
    size_t used = cut_frames(buffer, on_frame);
    buffer.erase(buffer.begin(), buffer.begin() + used);
    check_rest(buffer);
  }
  for (const auto& [key, pending] : link_buffers)
    if (pending.size() > MAX_PENDING_TEXT) std::abort();
  return 0;
}
