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
/// frame) or only via a digipeater. The heard list keeps these current through
/// RunState.metrics_refresh.
double& stations_heard_metric(Metrics& metrics, bool direct);

/// The sum of all series of family `name`; 0 when it is not there.
double metric_sum(const Metrics& metrics, std::string_view name);

/// The name of the family frames_metric counts in.
inline constexpr std::string_view FRAMES_TOTAL = "framescout_frames_total";
/// The name of the family stations_heard_metric counts in.
inline constexpr std::string_view STATIONS_HEARD = "framescout_stations_heard";
