/*
 * Hands out the stored wait and keeps the next one, doubled or lengthened by the first wait and
 * capped at the longest.
 */
#include "common/reconnect.h"

#include <algorithm>

int64_t next_delay(Backoff& backoff) {
  const ReconnectPolicy& p = backoff.policy;
  const int64_t wait = backoff.next_ms;
  const int64_t grown = p.growth == Growth::EXPONENTIAL ? wait * 2 : wait + p.first_ms;
  backoff.next_ms = std::min(grown, p.max_ms);
  return wait;
}

void reset_delay(Backoff& backoff) {
  backoff.next_ms = backoff.policy.first_ms;
}
