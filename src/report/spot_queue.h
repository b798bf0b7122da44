#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "common/console.h"
#include "common/event_loop.h"
#include "report/spot.h"

/// Most spots that wait for their turn (the one being posted not counted).
inline constexpr std::size_t SPOT_QUEUE_LIMIT = 1000;

/// How the spots of a run ended so far.
struct SpotCounts {
  double ok = 0;       ///< answered with a 2xx status
  double failed = 0;   ///< any other answer, or none
  double dropped = 0;  ///< pushed out of a full queue
};

/// A spot waiting to be posted.
struct SpotJob {
  std::string url;
  std::string body;
};

/// Frees a multi handle.
struct CurlMultiFree {
  void operator()(CURLM* multi) const;
};

/// The spots of a run, posted one at a time in the order they were queued,
/// by libcurl's multi interface on the run's loop, so that no request holds
/// up the frame path. Its address must not change once made.
struct SpotQueue {
  EventLoop& loop;
  Console& console;
  TrustStore trust;
  std::unique_ptr<CURLM, CurlMultiFree> multi;
  std::deque<SpotJob> waiting;
  SpotRequestPtr posting;  ///< the request under way, if any
  uint64_t timer = 0;      ///< the loop timer curl asked for
  SpotCounts counts;
};

/// A queue posting on `loop` and printing each spot's sent and outcome lines
/// on `console` when its request ends.
std::unique_ptr<SpotQueue> make_spot_queue(EventLoop& loop, Console& console);

/// Queues `job` after the spots already waiting and starts posting when
/// nothing is under way. A full queue drops its oldest waiting spot first,
/// printing dropped_line for it.
void queue_spot(SpotQueue& queue, SpotJob job);

/// The spots not yet sent: waiting, and the one under way.
std::size_t spots_unsent(const SpotQueue& queue);
