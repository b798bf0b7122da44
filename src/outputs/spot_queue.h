#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/console.h"
#include "common/event_loop.h"
#include "frame/monitor_frame.h"
#include "frame/positions.h"
#include "outputs/spot.h"
#include "station/services.h"

/// Most spots that wait for their turn (the one being posted not counted).
inline constexpr std::size_t SPOT_QUEUE_LIMIT = 1000;
/// Most bytes held by the texts of the spots that wait, in all (the one
/// being posted not counted); a spot alone in the queue is kept whatever its
/// size.
inline constexpr std::size_t SPOT_QUEUE_BYTES = 16 * 1024 * 1024;

/// Most bytes of capacity a place of the waiting ring keeps for a text
/// between spots.
inline constexpr std::size_t SPOT_KEPT_CAPACITY = 4096;

/// Frees a multi handle.
struct CurlMultiFree {
  void operator()(CURLM* multi) const;
};

/// A spot as it waits for its turn: its fields, not its body, which is
/// written only when the spot is posted. Its memory is reused by later spots.
struct WaitingSpot {
  std::string comment;  ///< the frame's text
  std::string call_from;
  int32_t channel = 0;
  bool positioned = false;  ///< the source had a last position, `position`
  Position position;
  int64_t time = 0;
};

/// The spots of a run, posted one at a time in the order they were queued,
/// by libcurl's multi interface on the run's loop, so that no request holds
/// up the frame path. Its address must not change once made; its watches and
/// timer go with it.
struct SpotQueue {
  EventLoop& loop;
  Console& console;
  const Cli& cli;  ///< the options the bodies are written with
  /// Goes last, so that what libcurl does on the loop while the rest goes
  /// is cancelled too.
  LoopOwner owner = LoopOwner(loop);
  std::string url;           ///< where every spot goes
  std::string dropped_text;  ///< dropped_line of `url`, made once

  TrustStore trust;
  std::unique_ptr<CURLM, CurlMultiFree> multi;
  /// The spots to post in a ring of SPOT_QUEUE_LIMIT places, made once; the
  /// oldest is at `oldest`, the others follow it.
  std::vector<WaitingSpot> waiting;
  std::size_t oldest = 0;
  std::size_t waiting_count = 0;
  std::size_t waiting_bytes = 0;  ///< the texts of the waiting spots added up
  StoredPosition texts;           ///< formats the position of the spot being posted
  SpotRequestPtr posting;         ///< the request under way, if any
  uint64_t timer = 0;             ///< the loop timer curl asked for
  uint64_t limit_timer = 0;       ///< SPOT_TIMEOUT_MS of the request under way
  /// Set when one of curl's callbacks failed; reported, and the spot under
  /// way ended as failed, once curl's call returns.
  std::optional<std::string> failure;
  SpotCounts counts;
};

/// A queue posting to `url` on `loop`, the bodies written with `cli`'s
/// options, and printing each spot's sent and outcome lines on `console`
/// when its request ends. The trusted certificates are loaded now, before
/// the first frame.
std::unique_ptr<SpotQueue> make_spot_queue(EventLoop& loop, Console& console, const Cli& cli,
                                           std::string url);

/// Queues the spot of `frame` at `time` (its source's last position
/// `position`, or null) after the spots already waiting, and starts posting
/// when nothing is under way. A full queue first drops its oldest waiting
/// spots, printing dropped_line for each, until the new spot fits both
/// SPOT_QUEUE_LIMIT and SPOT_QUEUE_BYTES. Only the spot's fields are kept, in
/// memory reused from spot to spot; its body is written when it is posted.
void queue_spot(SpotQueue& queue, const MonitorFrame& frame, const StoredPosition* position,
                int64_t time);
