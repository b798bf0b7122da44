#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/mqtt_url.h"
#include "common/console.h"
#include "common/event_loop.h"
#include "common/metrics.h"
#include "common/reconnect.h"
#include "frame/positions.h"

struct mosquitto;
struct mqtt5__property;

/// Most messages handed to the broker connection and not yet written (QoS
/// 0) or acknowledged (QoS 1); a message beyond them is dropped.
inline constexpr std::size_t MQTT_PENDING_LIMIT = 1000;
/// Most bytes (topics and payloads) of those messages, in all; a message
/// that would go beyond them is dropped.
inline constexpr std::size_t MQTT_PENDING_BYTES = 16 * 1024 * 1024;
/// Most packets read from the broker in one wake-up of the loop, so that a
/// broker that floods cannot hold up the frames.
inline constexpr int MQTT_PACKETS_PER_WAKE = 64;
/// The first and the longest wait before connecting again; each failed
/// attempt doubles the wait.
inline constexpr int64_t MQTT_RETRY_FIRST_MS = 1000;
inline constexpr int64_t MQTT_RETRY_MAX_MS = 60000;
/// The link's reconnect rule, of the two waits above.
inline constexpr ReconnectPolicy MQTT_RECONNECT{
    .first_ms = MQTT_RETRY_FIRST_MS, .max_ms = MQTT_RETRY_MAX_MS, .growth = Growth::EXPONENTIAL};
/// How long an attempt may take from the first byte to the broker's answer.
inline constexpr int64_t MQTT_CONNECT_TIMEOUT_MS = 10000;
/// The keep-alive interval the broker is told.
inline constexpr int MQTT_KEEPALIVE_S = 60;
/// How long the station topics live on the broker (message expiry).
inline constexpr uint32_t MQTT_STATION_EXPIRY_S = 24 * 3600;

/// What the broker connection needs from the options.
struct MqttSettings {
  MqttUrl url;
  std::optional<std::string> password;
  std::string prefix;  ///< topics are {prefix}/status, /events, /stations/{call}
};

/// Destroys a libmosquitto client handle.
struct MosquittoFree {
  void operator()(mosquitto* client) const;
};

/// One connection to the MQTT broker on the run's loop, made again after a
/// failure or loss with a growing wait. libmosquitto runs without a thread:
/// the loop watches its socket and calls its read, write and misc steps.
/// A publish only queues the message; what is queued is written when the
/// socket is next writable, all of it at once. Its address must not change
/// once made; its watch and timers go with it.
struct MqttLink {
  EventLoop& loop;
  Console& console;
  LoopOwner owner;  ///< the link's watch and timers go with it
  MqttSettings settings;
  std::string status_topic;
  std::string events_topic;
  std::string stations_topic;  ///< "{prefix}/stations/", the call follows
  double& sent;                ///< framescout_mqtt_messages_total{result="sent"}
  double& dropped;             ///< framescout_mqtt_messages_total{result="dropped"}
  double& up;                  ///< framescout_mqtt_up
  std::unique_ptr<mosquitto, MosquittoFree> client;  ///< the attempt or connection
  mqtt5__property* station_properties = nullptr;     ///< the message expiry
  int watched_fd = -1;
  short watched_events = 0;
  bool connected = false;  ///< the broker accepted this connection
  bool came_up = false;    ///< accepted during the library call under way
  /// Set by the library's callbacks: the connection failed or ended and is
  /// closed once the library call returns.
  std::optional<std::string> broken;
  std::string library_error;  ///< the library's last error report
  /// The ids of the messages not yet written or acknowledged, each with its
  /// bytes.
  std::unordered_map<int, std::size_t> pending;
  std::size_t pending_bytes = 0;  ///< the bytes of `pending` added up
  /// A message was dropped for a full queue and said so; nothing more is
  /// said until the queue has drained.
  bool full_said = false;
  uint64_t dropped_while_away = 0;
  Backoff backoff{.policy = MQTT_RECONNECT};
  uint64_t retry_timer = 0;
  uint64_t misc_timer = 0;
  uint64_t connect_timer = 0;

  MqttLink(EventLoop& loop, Console& console, Metrics& metrics, MqttSettings settings);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;
};

/// A link to the broker of `settings`, its first attempt started at once.
/// Returns the error text when the MQTT library cannot start.
std::expected<std::unique_ptr<MqttLink>, std::string> start_mqtt_link(EventLoop& loop,
                                                                      Console& console,
                                                                      Metrics& metrics,
                                                                      MqttSettings settings);

/// Whether a message published now is handed on: the link is up and not
/// full. A message it cannot take is dropped.
bool mqtt_can_take(const MqttLink& link);

/// Publishes `json` on {prefix}/events, QoS 0, not retained. Never waits: a
/// link that is down or full drops the message and counts it.
void mqtt_publish_event(MqttLink& link, std::string_view json);

/// Publishes `position` at `time` as the retained station topic of `call`,
/// QoS 1, with the station message expiry. Dropped like an event when the
/// link cannot take it; its texts are formatted only when the link takes it.
void mqtt_publish_station(MqttLink& link, std::string_view call, StoredPosition& position,
                          int64_t time);

/// The orderly stop: publishes the offline status, waits at most
/// `max_wait_ms` for the broker to acknowledge it, then disconnects. Nothing
/// when the link is down (the broker has published the will).
void mqtt_stop(MqttLink& link, int max_wait_ms);
