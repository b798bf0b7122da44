#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "frame/monitor_frame.h"
#include "frame/positions.h"
#include "wire/agwpe_frame.h"

/// One frame that passed the gates, as the sinks see it; valid only during
/// the call.
struct SinkFrame {
  const MonitorFrame& frame;
  /// The source's last position as texts (empty unless a sink reads
  /// positions or the event was written).
  const PositionTexts& position;
  /// The source's last position as stored, or null: none, or no sink reads
  /// it. A sink that needs its texts formats them with current_texts.
  StoredPosition* last_position = nullptr;
  /// The position this frame gave for its sender, or null: none, no sink
  /// reads frame positions, or the frame is not a UI frame whose information
  /// field can give its sender's position (see may_give_senders_position), so
  /// never an object's, an item's or relayed traffic's.
  const Position* frame_position = nullptr;
  /// The record the frame was decoded from (its port is the channel, its
  /// data kind 'T' for a frame the engine itself transmitted).
  const AgwpeFrame& record;
  /// The AX.25 frame (no checksum, address bits as received), or empty when
  /// the source does not have it: in AGWPE mode it is there for received
  /// frames when a sink needs it, never for the engine's own ('T').
  std::span<const uint8_t> ax25;
  /// The frame's data event JSON, written once for all the sinks that read
  /// events (empty when none does).
  std::string_view event;
  /// The second the frame was heard at (the record's time in a replay).
  std::time_t at = 0;
  /// When the frame was heard, in microseconds since 1970 UTC; `at` is its
  /// second.
  int64_t at_us = 0;
  /// The frame gave its source a position that is new or differs from the
  /// one whose texts were last formatted (known only to sinks that read
  /// positions or the last position).
  bool position_changed = false;
};

/// One part of the run that frames reach (a sink): set up once at start, told
/// of each change of the link, handed every record and frame in stream order,
/// given its say at the orderly stop, and destroyed in reverse order of set-up
/// before the loop goes. It does its work without holding up the frame path.
/// Its connections and timers go on the run's loop through a LoopOwner in its
/// `state`, so none of them outlives it.
struct Sink {
  /// It writes somewhere besides standard output, so a run whose standard
  /// output is gone still has work to do.
  bool outside = true;
  /// It reads positions: the position step runs for it.
  bool reads_positions = false;
  /// It needs each frame's AX.25 bytes (SinkFrame::ax25): in AGWPE mode the
  /// source then also asks the engine for raw frames. Read once, when the
  /// link starts.
  bool needs_ax25 = false;
  /// It reads only the position a frame gives for its sender
  /// (frame_position): the position is found for it in the frames that can
  /// give one, but no source's last position is kept or formatted unless
  /// another sink reads positions.
  bool reads_frame_position = false;
  /// It reads the source's last position as stored (last_position), not
  /// its texts: the position is kept for it, but formatted only when a sink
  /// asks for the texts.
  bool reads_last_position = false;
  /// It reads the data event: the event is written for it (it also reads
  /// positions, as the event carries them).
  bool reads_events = false;
  /// For a sink that reads events: whether it takes this frame's event (null:
  /// always). The event, and the texts it carries, are written only when a
  /// sink takes it; one that does not gets the event only when another did.
  std::function<bool()> takes_event;
  /// Every record the link hands on, before the gates, with the local time
  /// of day it was handled at. (The raw frame records an AGWPE source asked
  /// for are not handed on: each comes as its monitor record's ax25.)
  std::function<void(std::span<const uint8_t> raw, const AgwpeFrame& record,
                     std::string_view time_of_day)>
      on_record;
  /// Every frame that passed the gates.
  std::function<void(const SinkFrame& frame)> on_frame;
  /// Each change of the input's state, in sink order: true once it is
  /// connected (or open) and read, false when that ends.
  std::function<void(bool up)> on_link;
  /// At the orderly stop, after the last frame: what is left to say.
  std::function<void()> on_stop;
  /// The loop is about to wait: write out what is held. Called once per
  /// loop turn, in sink order, before the console is flushed.
  std::function<void()> before_sleep;
  /// The operator asked for the files to be opened anew (SIGHUP, after a
  /// log rotation): what is held goes to the file open now, and what comes
  /// after into the file found at the same path then. Called in sink order.
  std::function<void()> on_reopen;
  /// What the part owns (its loop owner among it): it goes with the sink.
  std::shared_ptr<void> state;
};

/// What the sinks of a run read, taken together.
struct SinkReads {
  bool texts = false;           ///< some sink reads positions, the last position or events
  bool frame_position = false;  ///< some sink reads the frame's own position
};

/// Why a sink cannot start: the error text, and the exit status the program
/// ends with (2 when the operator must change what was asked, as for a file
/// an option names that cannot take what the option writes).
struct SinkError {
  std::string text;
  int status = 1;
  SinkError(std::string error_text, int exit_status = 1)  // NOLINT: a text alone is status 1
      : text(std::move(error_text)), status(exit_status) {}
};

/// What setting up a sink gives: the sink, none when its options leave it
/// off, or why a sink cannot start.
using SinkSetup = std::expected<std::optional<Sink>, SinkError>;
