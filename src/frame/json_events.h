#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "frame/monitor_frame.h"
#include "frame/positions.h"

/// Whole seconds since 1970-01-01T00:00:00Z by the system clock, fraction
/// dropped.
int64_t unix_seconds_now();

/// The start-up status datagram: {"text":"UDP client connected",
/// "timestamp":N,"type":"status"}, compact.
std::string status_event_json(int64_t timestamp);

/// The twelve-key data datagram of one frame, compact with sorted keys.
/// Option coordinates are numbers (45 as 45.0), null when absent or not
/// finite; the station position goes out as the given texts. Never throws:
/// invalid UTF-8 in any text is replaced by U+FFFD.
std::string data_event_json(const Cli& cli, const MonitorFrame& frame,
                            const PositionTexts& position, int64_t timestamp);

/// The JSON text of a coordinate option, with the value it was written for.
struct CoordinateText {
  std::optional<double> value;
  std::string text = "null";
};

/// What data events are written with, kept for the whole run so that the
/// memory of the text and the spotter's coordinates, written once, are reused
/// from event to event.
struct DataEventWriter {
  std::string text;
  CoordinateText spotter_latitude;
  CoordinateText spotter_longitude;
};

/// data_event_json written with `writer`'s memory: the same bytes, in a view
/// that stays valid until the next call with `writer`.
std::string_view data_event_json(const Cli& cli, const MonitorFrame& frame,
                                 const PositionTexts& position, int64_t timestamp,
                                 DataEventWriter& writer);

/// The thirteen-key spot body of one frame, encoded like data_event_json.
std::string spot_report_json(const Cli& cli, const MonitorFrame& frame,
                             const PositionTexts& position, int64_t time);

/// What a spot body is written from: the frame's text, source and channel,
/// the source's last position and the time.
struct SpotFields {
  std::string_view comment;
  std::string_view call_from;
  int32_t channel = 0;
  const PositionTexts& position;
  int64_t time = 0;
};

/// spot_report_json of `spot` written into `out`, replacing its contents and
/// reusing its memory.
void write_spot_report_json(const Cli& cli, const SpotFields& spot, std::string& out);

/// The retained MQTT status of the monitor:
/// {"since":N,"state":"online"|"offline","version":"..."}, compact with
/// sorted keys.
std::string mqtt_status_json(bool online, int64_t since);

/// The retained MQTT position of one station:
/// {"latitude":N,"longitude":N,"time":N}, the coordinates written as their
/// texts (numbers in fixed notation).
std::string station_position_json(const PositionTexts& position, int64_t time);
