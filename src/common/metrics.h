#pragma once

#include <deque>
#include <string>
#include <string_view>

/// The kind of a metric family, as Prometheus names it.
enum class MetricType { COUNTER, GAUGE };

/// One series of a family: its labels as written between the braces
/// (`channel="0",kind="UI"`, empty for none) and its value.
struct MetricSeries {
  std::string labels;
  double value = 0;
};

/// A metric family: its name, help text, kind and series.
struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::COUNTER;
  std::deque<MetricSeries> series;
};

/// The run's metrics. Label values are fixed texts chosen by the program,
/// never text from the air. Series keep their addresses for the whole run.
struct Metrics {
  std::deque<MetricFamily> families;
};

/// The value of the series `labels` of family `name`, made (at 0) with its
/// family when it is not there yet; `help` and `type` count only for a new
/// family. The reference stays valid for the life of `metrics`: take it once
/// at start-up and update it on the hot path.
double& metric(Metrics& metrics, std::string_view name, std::string_view help, MetricType type,
               std::string_view labels = {});

/// The metrics in the Prometheus text exposition format (version 0.0.4):
/// HELP and TYPE lines, then one line per series, families in the order they
/// were made.
std::string metrics_text(const Metrics& metrics);
