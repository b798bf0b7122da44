#include "station/services.h"

std::size_t spots_unsent(const SpotCounts& counts) {
  return static_cast<std::size_t>(counts.queued - counts.ok - counts.failed - counts.dropped);
}

HeardCounts stations_heard_recently(const HeardList& list, int64_t now) {
  return heard_since(list, now - STATIONS_HEARD_WINDOW_S);
}
