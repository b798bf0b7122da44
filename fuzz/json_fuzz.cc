// The program's own JSON writing, differential against nlohmann::json: every
// text written as a JSON string, and the data event, spot body and status
// datagram built from texts, options and times taken from the input, must be
// byte for byte what nlohmann::json's dump writes for the same values
// (compact, sorted keys, invalid UTF-8 replaced). One writer writes two data
// events in a row, so that what the first leaves behind is checked too.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "common/json_text.h"
#include "frame/json_events.h"
#include "frame/monitor_frame.h"
#include "frame/monitor_parse.h"
#include "frame/positions.h"

namespace {

using nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json text_or_null(const std::optional<std::string_view>& text) {
  return text ? json(*text) : json(nullptr);
}

json coordinate(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? json(*value) : json(nullptr);
}

std::string expected_data_event(const Cli& cli, const MonitorFrame& frame,
                                const PositionTexts& position, int64_t timestamp) {
  json object;
  if (several_channels(cli)) object["channel"] = frame.channel;
  object["dx_latitude"] = position.latitude;
  object["dx_longitude"] = position.longitude;
  object["final_destination"] = frame.path;
  object["freq"] = channel_freq(cli, frame.channel);
  object["source"] = frame.call_from;
  object["spotter"] = text_or_null(cli.my_call);
  object["spotter_latitude"] = coordinate(cli.my_lat);
  object["spotter_longitude"] = coordinate(cli.my_lon);
  object["summary"] = frame.frame_type;
  object["text"] = frame.text;
  object["timestamp"] = timestamp;
  object["type"] = "data";
  return dump(object);
}

std::string expected_spot(const Cli& cli, const MonitorFrame& frame, const PositionTexts& position,
                          int64_t time) {
  const CallSplit call = split_call(frame.call_from);
  json object;
  object["comment"] = frame.text;
  object["de_call"] = text_or_null(cli.my_call);
  object["de_latitude"] = coordinate(cli.my_lat);
  object["de_longitude"] = coordinate(cli.my_lon);
  object["dx_call"] = call.call;
  object["dx_latitude"] = position.latitude;
  object["dx_longitude"] = position.longitude;
  object["dx_ssid"] = text_or_null(call.ssid);
  object["freq"] = channel_freq(cli, frame.channel);
  object["mode"] = "PKT";
  object["mode_source"] = "SPOT";
  object["mode_type"] = "DATA";
  object["time"] = time;
  return dump(object);
}

std::optional<double> consume_coordinate(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  // Any bit pattern: NaNs, infinities, subnormals and plain coordinates.
  return in.ConsumeBool() ? std::bit_cast<double>(in.ConsumeIntegral<uint64_t>())
                          : in.ConsumeFloatingPointInRange(-180.0, 180.0);
}

// The texts of one event; the frame's views point into them.
struct EventTexts {
  std::string call_from, path, text, frame_type;
  std::optional<std::string> my_call;
  PositionTexts position;
};

EventTexts consume_texts(FuzzedDataProvider& in) {
  EventTexts t;
  t.call_from = in.ConsumeRandomLengthString(16);
  t.path = in.ConsumeRandomLengthString(32);
  t.frame_type = in.ConsumeRandomLengthString(12);
  if (in.ConsumeBool()) t.my_call = in.ConsumeRandomLengthString(12);
  t.position = {in.ConsumeRandomLengthString(20), in.ConsumeRandomLengthString(20)};
  t.text = in.ConsumeRandomLengthString(512);
  return t;
}

void check_event(const EventTexts& t, FuzzedDataProvider& in, DataEventWriter& writer) {
  Cli cli;
  cli.my_call = t.my_call;
  // One channel, or two with a frequency each.
  if (in.ConsumeBool()) {
    cli.channels = {0, 1};
    cli.freqs = {in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>()};
  } else {
    cli.freqs = {in.ConsumeIntegral<uint32_t>()};
  }
  cli.my_lat = consume_coordinate(in);
  cli.my_lon = consume_coordinate(in);
  const int64_t time = in.ConsumeIntegral<int64_t>();
  MonitorFrame frame;
  frame.channel = in.ConsumeBool() ? 1 : 0;
  frame.call_from = t.call_from;
  frame.path = t.path;
  frame.text = t.text;
  frame.frame_type = t.frame_type;

  for (const std::string* text : {&t.call_from, &t.path, &t.frame_type, &t.text}) {
    std::string out;
    append_json_string(out, *text);
    check(out == dump(json(*text)));
  }
  check(data_event_json(cli, frame, t.position, time, writer) ==
        expected_data_event(cli, frame, t.position, time));
  check(spot_report_json(cli, frame, t.position, time) ==
        expected_spot(cli, frame, t.position, time));
  json status;
  status["text"] = "UDP client connected";
  status["timestamp"] = time;
  status["type"] = "status";
  check(status_event_json(time) == dump(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  DataEventWriter writer;
  const EventTexts first = consume_texts(in);
  const EventTexts second = consume_texts(in);
  check_event(first, in, writer);
  check_event(second, in, writer);
  return 0;
}
