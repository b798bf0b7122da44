/*
 * Works out what readers of the shared services ask for: spots still open, the current time and
 * recently heard stations.
 */
#include "station/services.h"

#include <ctime>

std::size_t spots_unsent(const SpotCounts& counts) {
  // With 10 queued, 6 ok, 1 failed and 1 dropped, 2 are left. The ended counts must not exceed
  // `queued`, as the cast needs a result that is not negative.
  return static_cast<std::size_t>(counts.queued - counts.ok - counts.failed - counts.dropped);
}

int64_t recent_clock(const Services& services) {
  return services.replay_clock ? *services.replay_clock : static_cast<int64_t>(std::time(nullptr));
}

HeardCounts stations_heard_recently(const HeardList& list, int64_t now) {
  return heard_since(list, now - STATIONS_HEARD_WINDOW_S);
}
