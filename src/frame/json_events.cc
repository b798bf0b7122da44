/*
 * Writes the program's JSON texts by appending literal key fragments and escaped or numeric values
 * to one string, with no JSON object in between. Each fragment closes the value before it and
 * opens the next key, so fragments and value calls must stay in step. Data events reuse the
 * caller's writer, which holds the output buffer and the spotter's coordinate texts; the other
 * builders return a new string or fill one passed in.
 */
#include "frame/json_events.h"

#include <bit>
#include <chrono>

#include "common/json_text.h"
#include "frame/monitor_parse.h"

namespace {

// An absent text becomes a bare null, which a reader can tell from a text that is present but
// empty.
void append_optional_string(std::string& out, const std::optional<std::string_view>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out.append("null");
  }
}

// The text of `value`, written again only when it is not the value `cached`
// was written for (bit for bit: the spotter's coordinates stay the same all
// run, NaN included).
const std::string& coordinate_text(CoordinateText& cached, const std::optional<double>& value) {
  // Presence is compared first, so both values exist by the time they are dereferenced. With == a
  // NaN would never match itself and would be formatted again for every event.
  const bool same =
      cached.value.has_value() == value.has_value() &&
      (!value || std::bit_cast<uint64_t>(*cached.value) == std::bit_cast<uint64_t>(*value));
  if (!same) {
    cached.value = value;
    cached.text = json_coordinate(value);
  }
  return cached.text;
}

}  // namespace

int64_t unix_seconds_now() {
  using namespace std::chrono;
  // The cast drops the fraction, so the result is whole seconds.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string status_event_json(int64_t timestamp) {
  std::string out = R"({"text":"UDP client connected","timestamp":)";
  append_json_integer(out, timestamp);
  out.append(R"(,"type":"status"})");
  return out;
}

std::string data_event_json(const Cli& cli, const MonitorFrame& frame,
                            const PositionTexts& position, int64_t timestamp) {
  // The writer lives only for this call, so the view into its buffer has to be copied into a
  // string before returning.
  DataEventWriter writer;
  return std::string(data_event_json(cli, frame, position, timestamp, writer));
}

// The keys are written in byte order, as a dump of a json object has them.
std::string_view data_event_json(const Cli& cli, const MonitorFrame& frame,
                                 const PositionTexts& position, int64_t timestamp,
                                 DataEventWriter& writer) {
  // The returned view points into this buffer and lasts until the writer is used again. assign()
  // drops the previous event but can reuse its memory, so no view in `frame` may point here.
  std::string& out = writer.text;
  // Both branches stop right after the dx_latitude key, so the rest is shared; the channel appears
  // only when several are configured.
  if (several_channels(cli)) {
    out.assign(R"({"channel":)");
    append_json_integer(out, frame.channel);
    out.append(R"(,"dx_latitude":)");
  } else {
    out.assign(R"({"dx_latitude":)");
  }
  // Coordinates of the sender go out as JSON strings, while the spotter's further down are
  // inserted unquoted as json_coordinate() wrote them.
  append_json_string(out, position.latitude);
  out.append(R"(,"dx_longitude":)");
  append_json_string(out, position.longitude);
  out.append(R"(,"final_destination":)");
  append_json_string(out, frame.path);
  out.append(R"(,"freq":)");
  append_json_integer(out, channel_freq(cli, frame.channel));
  out.append(R"(,"source":)");
  append_json_string(out, frame.call_from);
  out.append(R"(,"spotter":)");
  append_optional_string(out, cli.my_call);
  out.append(R"(,"spotter_latitude":)");
  out.append(coordinate_text(writer.spotter_latitude, cli.my_lat));
  out.append(R"(,"spotter_longitude":)");
  out.append(coordinate_text(writer.spotter_longitude, cli.my_lon));
  out.append(R"(,"summary":)");
  append_json_string(out, frame.frame_type);
  out.append(R"(,"text":)");
  append_json_string(out, frame.text);
  out.append(R"(,"timestamp":)");
  append_json_integer(out, timestamp);
  out.append(R"(,"type":"data"})");
  return out;
}

std::string spot_report_json(const Cli& cli, const MonitorFrame& frame,
                             const PositionTexts& position, int64_t time) {
  std::string out;
  write_spot_report_json(cli,
                         SpotFields{.comment = frame.text,
                                    .call_from = frame.call_from,
                                    .channel = frame.channel,
                                    .position = position,
                                    .time = time},
                         out);
  return out;
}

// Replaces whatever `out` held. The fields of `spot` are read after that first assign, so none of
// them may view into `out`.
void write_spot_report_json(const Cli& cli, const SpotFields& spot, std::string& out) {
  const CallSplit call = split_call(spot.call_from);
  out.assign(R"({"comment":)");
  append_json_string(out, spot.comment);
  out.append(R"(,"de_call":)");
  append_optional_string(out, cli.my_call);
  out.append(R"(,"de_latitude":)");
  out.append(json_coordinate(cli.my_lat));
  out.append(R"(,"de_longitude":)");
  out.append(json_coordinate(cli.my_lon));
  out.append(R"(,"dx_call":)");
  append_json_string(out, call.call);
  out.append(R"(,"dx_latitude":)");
  append_json_string(out, spot.position.latitude);
  out.append(R"(,"dx_longitude":)");
  append_json_string(out, spot.position.longitude);
  out.append(R"(,"dx_ssid":)");
  // A call without an SSID gives null here.
  append_optional_string(out, call.ssid);
  out.append(R"(,"freq":)");
  append_json_integer(out, channel_freq(cli, spot.channel));
  out.append(R"(,"mode":"PKT","mode_source":"SPOT","mode_type":"DATA","time":)");
  append_json_integer(out, spot.time);
  out.push_back('}');
}

std::string mqtt_status_json(bool online, int64_t since) {
  std::string out = R"({"since":)";
  append_json_integer(out, since);
  // The state fragment also opens the version key, so both alternatives must end alike.
  out.append(online ? R"(,"state":"online","version":)" : R"(,"state":"offline","version":)");
  append_json_string(out, FRAMESCOUT_VERSION);
  out.push_back('}');
  return out;
}

// Both texts must hold a number, since an empty one would leave nothing after its colon. Texts
// "59.5" and "10.25" with time 100 give {"latitude":59.5,"longitude":10.25,"time":100}.
std::string station_position_json(const PositionTexts& position, int64_t time) {
  // The texts are the shortest fixed-notation form of the coordinates, which
  // is JSON number syntax; they are written as they are so that the topic
  // and the data events agree digit for digit.
  return "{\"latitude\":" + position.latitude + ",\"longitude\":" + position.longitude +
         ",\"time\":" + std::to_string(time) + "}";
}
