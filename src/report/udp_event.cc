#include "report/udp_event.h"

// Placeholder until UDP events land.
std::expected<void, std::string> send_status_event(const Cli&) {
  return {};
}

void send_data_event(const Cli&, const MonitorFrame&, const PositionTexts&) {}
