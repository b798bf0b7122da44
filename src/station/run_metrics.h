#pragma once

#include <cstdint>
#include <string_view>

#include "common/metrics.h"
#include "frame/frame_kind.h"

/// Frames that passed the gates on `channel` of kind FRAME_KINDS[kind].
double& frames_metric(Metrics& metrics, uint8_t channel, std::size_t kind);

/// When the last frame on `channel` was heard, in Unix seconds.
double& last_frame_metric(Metrics& metrics, uint8_t channel);

/// 1 while the input is connected (or open) and read, 0 otherwise.
double& link_up_metric(Metrics& metrics);

/// Connections (or openings) of the input that began to be read.
double& link_connects_metric(Metrics& metrics);

/// Frames or streams dropped because they could not be parsed.
double& parse_errors_metric(Metrics& metrics);

/// Stations heard in the last hour, direct (no hop had repeated the last
/// frame) or only via a digipeater; worked out from the heard list when the
/// metrics are read.
double& stations_heard_metric(Metrics& metrics, bool direct);

/// Spots by how they ended (`result` is "filtered", "ok", "failed" or
/// "dropped").
double& spots_metric(Metrics& metrics, std::string_view result);

/// Spots waiting or being posted.
double& spot_queue_metric(Metrics& metrics);

/// framescout_build_info{version="..."}, always 1.
double& build_info_metric(Metrics& metrics);

/// Prometheus's process metrics: process_start_time_seconds,
/// process_resident_memory_bytes, process_cpu_seconds_total and
/// process_open_fds, set from what the system says of this process now
/// (left as they were when /proc cannot be read).
void refresh_process_metrics(Metrics& metrics);
