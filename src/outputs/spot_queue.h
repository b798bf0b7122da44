#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/event_loop.h"
#include "outputs/spot.h"
#include "station/services.h"

/// Most spots that wait for their turn (the one being posted not counted).
inline constexpr std::size_t SPOT_QUEUE_LIMIT = 1000;
/// Most bytes held by the bodies of the spots that wait, in all (the one
/// being posted not counted); a spot alone in the queue is kept whatever its
/// size.
inline constexpr std::size_t SPOT_QUEUE_BYTES = 16 * 1024 * 1024;

/// Frees a multi handle.
struct CurlMultiFree {
  void operator()(CURLM* multi) const;
};

/// The spots of a run, posted one at a time in the order they were queued,
/// by libcurl's multi interface on the run's loop, so that no request holds
/// up the frame path. Its address must not change once made; its watches and
/// timer go with it.
struct SpotQueue {
  EventLoop& loop;
  Console& console;
  /// Goes last, so that what libcurl does on the loop while the rest goes
  /// is cancelled too.
  LoopOwner owner = LoopOwner(loop);
  std::string url;           ///< where every spot goes
  std::string dropped_text;  ///< dropped_line of `url`, made once

  TrustStore trust;
  std::unique_ptr<CURLM, CurlMultiFree> multi;
  std::deque<std::string> waiting;  ///< the bodies of the spots to post, oldest first
  std::size_t waiting_bytes = 0;    ///< the memory of `waiting` (capacities) added up
  SpotRequestPtr posting;           ///< the request under way, if any
  uint64_t timer = 0;               ///< the loop timer curl asked for
  uint64_t limit_timer = 0;         ///< SPOT_TIMEOUT_MS of the request under way
  /// Set when one of curl's callbacks failed; reported, and the spot under
  /// way ended as failed, once curl's call returns.
  std::optional<std::string> failure;
  SpotCounts counts;
};

/// A queue posting to `url` on `loop` and printing each spot's sent and
/// outcome lines on `console` when its request ends.
std::unique_ptr<SpotQueue> make_spot_queue(EventLoop& loop, Console& console, std::string url);

/// Makes room for one more spot: a full queue drops its oldest waiting spot,
/// printing dropped_line for it, and hands back that spot's memory for the
/// next body; otherwise an empty text.
std::string make_room(SpotQueue& queue);

/// Queues the spot `body` after the spots already waiting (call make_room
/// first), dropping the oldest waiting ones, as make_room does, while the
/// bodies would exceed SPOT_QUEUE_BYTES, and starts posting when nothing is
/// under way.
void queue_spot(SpotQueue& queue, std::string body);
