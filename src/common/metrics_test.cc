/*
 * Checks that references to metric values survive later additions, and that the text output
 * matches byte for byte.
 */
#include "common/metrics.h"

#include <gtest/gtest.h>

#include <cmath>

// The thousand later calls pass another help text and type for an existing family, so the checks
// at the end also show that the first call's help and type are kept.
TEST(Metrics, SeriesKeepTheirPlaceAndTheirAddress) {
  Metrics metrics;
  double& ui = metric(metrics, "frames_total", "Frames.", MetricType::COUNTER, "kind=\"UI\"");
  double& up = metric(metrics, "link_up", "Link.", MetricType::GAUGE);
  // Many more series must not move the first ones.
  for (int i = 0; i < 1000; ++i)
    metric(metrics, "frames_total", "ignored", MetricType::GAUGE,
           "n=\"" + std::to_string(i) + "\"");
  // Looking the same series up again must give the very address handed out first, not a new entry
  // or a moved one.
  EXPECT_EQ(&metric(metrics, "frames_total", "", MetricType::COUNTER, "kind=\"UI\""), &ui);
  ui += 2;
  up = 1;
  EXPECT_EQ(metrics.families.size(), 2u);
  EXPECT_EQ(metrics.families[0].help, "Frames.");
  EXPECT_EQ(metrics.families[0].type, MetricType::COUNTER);
}

// Covers labelled and unlabelled series, a fraction, an exponent, NaN and negative infinity.
// Family "d" is never assigned, so it shows the starting value 0 and a line without braces.
TEST(Metrics, TextFormat) {
  Metrics metrics;
  metric(metrics, "a_total", "Counted things.", MetricType::COUNTER, "x=\"1\"") = 3;
  metric(metrics, "a_total", "", MetricType::COUNTER, "x=\"2\"") = 0.5;
  metric(metrics, "b", "A gauge.", MetricType::GAUGE) = 1e21;
  metric(metrics, "c", "Odd values.", MetricType::GAUGE, "v=\"nan\"") = NAN;
  metric(metrics, "c", "", MetricType::GAUGE, "v=\"inf\"") = -INFINITY;
  metric(metrics, "d", "Nothing yet.", MetricType::GAUGE);
  EXPECT_EQ(metrics_text(metrics),
            "# HELP a_total Counted things.\n"
            "# TYPE a_total counter\n"
            "a_total{x=\"1\"} 3\n"
            "a_total{x=\"2\"} 0.5\n"
            "# HELP b A gauge.\n"
            "# TYPE b gauge\n"
            "b 1e+21\n"
            "# HELP c Odd values.\n"
            "# TYPE c gauge\n"
            "c{v=\"nan\"} NaN\n"
            "c{v=\"inf\"} -Inf\n"
            "# HELP d Nothing yet.\n"
            "# TYPE d gauge\n"
            "d 0\n");
}
