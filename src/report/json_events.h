#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "monitor/monitor_frame.h"
#include "report/positions.h"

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

/// What data events are written with, kept for the whole run so that the
/// keys, the memory of the texts and the output are reused from event to
/// event. The serializer writes into `text`.
struct DataEventWriter {
  nlohmann::json object;
  std::string text;
  nlohmann::detail::serializer<nlohmann::json> serializer{
      nlohmann::detail::output_adapter<char, std::string>(text), ' ',
      nlohmann::json::error_handler_t::replace};
};

/// data_event_json written with `writer`'s memory: the same bytes, in a view
/// that stays valid until the next call with `writer`.
std::string_view data_event_json(const Cli& cli, const MonitorFrame& frame,
                                 const PositionTexts& position, int64_t timestamp,
                                 DataEventWriter& writer);

/// The thirteen-key spot body of one frame, encoded like data_event_json.
std::string spot_report_json(const Cli& cli, const MonitorFrame& frame,
                             const PositionTexts& position, int64_t time);

/// The retained MQTT status of the monitor:
/// {"since":N,"state":"online"|"offline","version":"..."}, compact with
/// sorted keys.
std::string mqtt_status_json(bool online, int64_t since);

/// The retained MQTT position of one station:
/// {"latitude":N,"longitude":N,"time":N}, the coordinates written as their
/// texts (numbers in fixed notation).
std::string station_position_json(const PositionTexts& position, int64_t time);
