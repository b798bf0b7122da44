#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "station/heard_list.h"

/// The input's state, written by the run as the link tells it.
struct LinkService {
  bool up = false;        ///< connected (or open) and read
  uint64_t connects = 0;  ///< connections (or openings) that began to be read
};

/// The iGate's state, written by the iGate.
struct IgateService {
  bool on = false;         ///< --igate was given
  bool logged_in = false;  ///< logged in to APRS-IS with a verified passcode
};

/// How the spots of a run went so far, kept by the spot queue. Every
/// spot queued ends as exactly one of ok, failed or dropped.
struct SpotCounts {
  double queued = 0;   ///< handed to the queue
  double ok = 0;       ///< answered with a 2xx status
  double failed = 0;   ///< any other answer, or none
  double dropped = 0;  ///< pushed out of a full queue
};

/// The spots queued that have not ended yet: waiting, or being posted.
std::size_t spots_unsent(const SpotCounts& counts);

/// The state the parts of the run share, each value written by the part
/// that owns it and read by the others; owned by the run, handed to each
/// part at set-up.
struct Services {
  LinkService link;
  IgateService igate;
  /// The spots' counts, set by the spot queue's part; null without --heardmap.
  const SpotCounts* spots = nullptr;
  uint64_t frames_heard = 0;  ///< frames heard that passed the gates
  /// True while the MQTT broker has accepted the connection, set by the
  /// MQTT part (valid as long as it is); null without --mqtt.
  const bool* mqtt_connected = nullptr;
  /// In a replay, the latest time of the frames replayed so far (Unix
  /// seconds), written by the replay; none in a live run.
  std::optional<int64_t> replay_clock;
  /// The stations heard, set by the heard list's part; null without --heard.
  HeardList* heard = nullptr;
};

/// How long "stations heard" looks back.
inline constexpr int64_t STATIONS_HEARD_WINDOW_S = 60 * 60;

/// The stations of `list` heard in the STATIONS_HEARD_WINDOW_S before `now`
/// (Unix seconds).
HeardCounts stations_heard_recently(const HeardList& list, int64_t now);

/// The time "recently" counts back from (Unix seconds): the wall clock's
/// now, but in a replay the latest frame time replayed (the recording's
/// clock), once a frame was.
int64_t recent_clock(const Services& services);
