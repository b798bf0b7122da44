/*
 * Keeps families and their series in nested deques, found by linear search and written out in the
 * order they were added. metric creates what is missing and returns a reference to the value,
 * which metrics_text reads later.
 */
#include "common/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

void append_value(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    char text[32];
    // Without a precision, to_chars writes the shortest digits that read back the same, so 3 stays
    // "3" and 1e21 becomes "1e+21".
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
  }
}

}  // namespace

double& metric(Metrics& metrics, std::string_view name, std::string_view help, MetricType type,
               std::string_view labels) {
  auto family = std::find_if(metrics.families.begin(), metrics.families.end(),
                             [name](const MetricFamily& f) { return f.name == name; });
  if (family == metrics.families.end()) {
    // Appending to a deque moves no element, so references returned earlier stay valid; a vector
    // would move them as it grew. Iterators do become invalid, which is why `family` is taken anew
    // afterwards.
    metrics.families.push_back(
        MetricFamily{.name = std::string(name), .help = std::string(help), .type = type});
    family = std::prev(metrics.families.end());
  }
  auto series = std::find_if(family->series.begin(), family->series.end(),
                             [labels](const MetricSeries& s) { return s.labels == labels; });
  if (series != family->series.end()) return series->value;
  family->series.push_back(MetricSeries{.labels = std::string(labels)});
  return family->series.back().value;
}

std::string metrics_text(const Metrics& metrics) {
  std::string out;
  for (const MetricFamily& f : metrics.families) {
    out += "# HELP " + f.name + " " + f.help + "\n";
    out += "# TYPE " + f.name + (f.type == MetricType::COUNTER ? " counter\n" : " gauge\n");
    for (const MetricSeries& s : f.series) {
      out += f.name;
      if (!s.labels.empty()) out += "{" + s.labels + "}";
      out += ' ';
      append_value(out, s.value);
      out += '\n';
    }
  }
  return out;
}
