#include "report/spot.h"

// Placeholder until spot reporting lands.
void spot_step(const Cli&, const MonitorFrame&, const PositionTexts&) {}

bool is_filtered(const std::vector<std::string>&, const std::string&) {
  return false;
}
