/*
 * Gives the program's metrics their names, help texts, types and labels in one place. Most
 * functions only look up a value through metric() and return a reference, which the caller then
 * sets or adds to. build_info_metric and refresh_process_metrics also write the values themselves,
 * the latter from the current process statistics.
 */
#include "station/run_metrics.h"

#include <string>

#include "common/process_stats.h"

namespace {

std::string channel_label(uint8_t channel) {
  // to_string takes the channel as an int, so channel 7 gives channel="7" and not the character
  // with code 7.
  return "channel=\"" + std::to_string(channel) + "\"";
}

}  // namespace

// `kind` indexes FRAME_KINDS unchecked, so it must be below that array's size. Channel 0 with kind
// 0 is labelled channel="0",kind="UI".
double& frames_metric(Metrics& metrics, uint8_t channel, std::size_t kind) {
  return metric(metrics, "framescout_frames_total",
                "Frames heard that passed the gates, by channel and kind.", MetricType::COUNTER,
                channel_label(channel) + ",kind=\"" + std::string(FRAME_KINDS[kind]) + "\"");
}

double& last_frame_metric(Metrics& metrics, uint8_t channel) {
  return metric(metrics, "framescout_last_frame_timestamp_seconds",
                "When the last frame on the channel was heard, in Unix seconds.", MetricType::GAUGE,
                channel_label(channel));
}

double& link_up_metric(Metrics& metrics) {
  return metric(metrics, "framescout_link_up",
                "1 while the engine or TNC is connected and read, 0 otherwise.", MetricType::GAUGE);
}

double& link_connects_metric(Metrics& metrics) {
  return metric(metrics, "framescout_link_connects_total",
                "Connections to the engine or TNC (or openings of the line) that were read.",
                MetricType::COUNTER);
}

double& parse_errors_metric(Metrics& metrics) {
  return metric(metrics, "framescout_parse_errors_total",
                "Frames dropped, or connections ended, because they could not be parsed.",
                MetricType::COUNTER);
}

// Both values of `direct` share one metric name and differ only in the label, so they are two
// series of one gauge.
double& stations_heard_metric(Metrics& metrics, bool direct) {
  return metric(metrics, "framescout_stations_heard",
                "Stations heard in the last hour, direct or only via a digipeater.",
                MetricType::GAUGE, direct ? "heard=\"direct\"" : "heard=\"via\"");
}

// `result` goes into the label as it is, so it must hold no quote, backslash or line break.
double& spots_metric(Metrics& metrics, std::string_view result) {
  return metric(metrics, "framescout_spots_total", "Spots by how they ended.", MetricType::COUNTER,
                "result=\"" + std::string(result) + "\"");
}

double& spot_queue_metric(Metrics& metrics) {
  return metric(metrics, "framescout_spot_queue", "Spots waiting or being posted.",
                MetricType::GAUGE);
}

double& build_info_metric(Metrics& metrics) {
  // The label is joined from adjacent string literals, so FRAMESCOUT_VERSION must be a macro that
  // expands to a quoted string.
  double& info = metric(metrics, "framescout_build_info", "The version of framescout running.",
                        MetricType::GAUGE, "version=\"" FRAMESCOUT_VERSION "\"");
  info = 1;
  return info;
}

void refresh_process_metrics(Metrics& metrics) {
  const auto stats = read_process_stats();
  // Leaves before the first metric() call, so a failed read neither changes a value nor sets one
  // to zero.
  if (!stats) return;
  metric(metrics, "process_start_time_seconds",
         "Start time of the process since unix epoch in seconds.", MetricType::GAUGE) =
      stats->start_time_seconds;
  metric(metrics, "process_resident_memory_bytes", "Resident memory size in bytes.",
         MetricType::GAUGE) = stats->resident_memory_bytes;
  // Assigned although it is a counter: the system already reports a running total, and adding it
  // at each refresh would count the same time again.
  metric(metrics, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
         MetricType::COUNTER) = stats->cpu_seconds;
  metric(metrics, "process_open_fds", "Number of open file descriptors.", MetricType::GAUGE) =
      stats->open_fds;
}
