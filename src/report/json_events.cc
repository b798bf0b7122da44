#include "report/json_events.h"

#include "monitor/monitor_parse.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

using nlohmann::json;

template <typename Text>
json optional_text(const std::optional<Text>& value) {
  return value ? json(std::string_view(*value)) : json(nullptr);
}

json optional_coordinate(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? json(*value) : json(nullptr);
}

// nlohmann's object is a std::map, so the keys come out in byte order; the
// replace handler keeps dump from throwing on invalid UTF-8.
std::string compact(const json& object) {
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

int64_t unix_seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string status_event_json(int64_t timestamp) {
  json object;
  object["text"] = "UDP client connected";
  object["timestamp"] = timestamp;
  object["type"] = "status";
  return compact(object);
}

namespace {

// Sets `value` to `text`, reusing the memory of a string it already holds.
void set_text(json& value, std::string_view text) {
  if (value.is_string()) {
    value.get_ref<std::string&>().assign(text);
  } else {
    value = text;
  }
}

}  // namespace

std::string data_event_json(const Cli& cli, const MonitorFrame& frame,
                            const PositionTexts& position, int64_t timestamp) {
  // The view points into this local writer, so it is copied into a string before the writer goes.
  DataEventWriter writer;
  return std::string(data_event_json(cli, frame, position, timestamp, writer));
}

std::string_view data_event_json(const Cli& cli, const MonitorFrame& frame,
                                 const PositionTexts& position, int64_t timestamp,
                                 DataEventWriter& writer) {
  json& object = writer.object;
  set_text(object["dx_latitude"], position.latitude);
  set_text(object["dx_longitude"], position.longitude);
  set_text(object["final_destination"], frame.path);
  object["freq"] = cli.freq;
  set_text(object["source"], frame.call_from);
  if (cli.my_call) {
    set_text(object["spotter"], *cli.my_call);
  } else {
    object["spotter"] = nullptr;
  }
  object["spotter_latitude"] = optional_coordinate(cli.my_lat);
  object["spotter_longitude"] = optional_coordinate(cli.my_lon);
  set_text(object["summary"], frame.frame_type);
  set_text(object["text"], frame.text);
  object["timestamp"] = timestamp;
  set_text(object["type"], "data");
  // nlohmann's object is a std::map, so the keys come out in byte order; the
  // replace handler keeps the dump from throwing on invalid UTF-8.
  writer.text.clear();
  writer.serializer.dump(object, false, false, 0);
  return writer.text;
}

std::string spot_report_json(const Cli& cli, const MonitorFrame& frame,
                             const PositionTexts& position, int64_t time) {
  json object;
  object["comment"] = frame.text;
  object["de_call"] = optional_text(cli.my_call);
  object["de_latitude"] = optional_coordinate(cli.my_lat);
  object["de_longitude"] = optional_coordinate(cli.my_lon);
  const CallSplit call = split_call(frame.call_from);
  object["dx_call"] = call.call;
  object["dx_latitude"] = position.latitude;
  object["dx_longitude"] = position.longitude;
  object["dx_ssid"] = optional_text(call.ssid);
  object["freq"] = cli.freq;
  object["mode"] = "PKT";
  object["mode_source"] = "SPOT";
  object["mode_type"] = "DATA";
  object["time"] = time;
  return compact(object);
}

std::string mqtt_status_json(bool online, int64_t since) {
  json object;
  object["since"] = since;
  object["state"] = online ? "online" : "offline";
  object["version"] = FRAMESCOUT_VERSION;
  return compact(object);
}

// The texts are not quoted or checked, so both must hold a number: an empty one would leave
// `"latitude":,`, which is not JSON.
std::string station_position_json(const PositionTexts& position, int64_t time) {
  // The texts are the shortest fixed-notation form of the coordinates, which
  // is JSON number syntax; they are written as they are so that the topic
  // and the data events agree digit for digit.
  return "{\"latitude\":" + position.latitude + ",\"longitude\":" + position.longitude +
         ",\"time\":" + std::to_string(time) + "}";
}
