#include "outputs/mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/c_callback.h"
#include "frame/json_events.h"
#include "outputs/mqtt_topic.h"

void MosquittoFree::operator()(mosquitto* client) const {
  mosquitto_destroy(client);
}

MqttLink::MqttLink(EventLoop& loop_in, Console& console_in, Metrics& metrics,
                   MqttSettings settings_in)
    : loop(loop_in),
      console(console_in),
      owner(loop_in),
      settings(std::move(settings_in)),
      status_topic(settings.prefix + "/status"),
      events_topic(settings.prefix + "/events"),
      stations_topic(settings.prefix + "/stations/"),
      sent(metric(metrics, "framescout_mqtt_messages_total",
                  "Messages for the MQTT broker, by what became of them", MetricType::COUNTER,
                  "result=\"sent\"")),
      dropped(metric(metrics, "framescout_mqtt_messages_total",
                     "Messages for the MQTT broker, by what became of them", MetricType::COUNTER,
                     "result=\"dropped\"")),
      up(metric(metrics, "framescout_mqtt_up", "1 while the MQTT broker connection is up",
                MetricType::GAUGE)) {}

MqttLink::~MqttLink() {
  mosquitto_property_free_all(&station_properties);
}

namespace {

constexpr int QOS_EVENTS = 0;
constexpr int QOS_RETAINED = 1;
constexpr int64_t MISC_INTERVAL_MS = 1000;

void attempt(MqttLink& link);

MqttLink& link_of(void* user) {
  return *static_cast<MqttLink*>(user);
}

// A library result that means the connection is no longer usable.
bool breaks_connection(int rc) {
  switch (rc) {
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_CONN_REFUSED:
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_KEEPALIVE:
    case MOSQ_ERR_AUTH:
      return true;
    default:
      return false;
  }
}

std::string error_text(const MqttLink& link, int rc) {
  std::string text =
      rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
  if (!link.library_error.empty()) text += " (" + link.library_error + ")";
  return text;
}

// Drops the attempt or connection: nothing of it is watched or timed any
// more, and what it still held counts as dropped.
void close_client(MqttLink& link) {
  loop_cancel(link.loop, link.misc_timer);
  loop_cancel(link.loop, link.connect_timer);
  link.misc_timer = link.connect_timer = 0;
  if (link.watched_fd >= 0) loop_unwatch(link.loop, link.watched_fd);
  link.watched_fd = -1;
  link.watched_events = 0;
  link.client.reset();
  link.connected = false;
  link.up = 0;
  link.dropped += static_cast<double>(link.pending.size());
  link.dropped_while_away += link.pending.size();
  link.pending.clear();
  link.pending_bytes = 0;
  link.full_said = false;
  link.broken.reset();
  link.library_error.clear();
}

void retry_later(MqttLink& link) {
  const int64_t wait = next_delay(link.backoff);
  out_line(link.console, "MQTT disconnected. Reconnecting in " + std::to_string(wait) + " ms...");
  link.retry_timer = loop_after(link.owner, wait, [&link] {
    link.retry_timer = 0;
    attempt(link);
  });
}

void lose(MqttLink& link, std::string reason) {
  const bool was_up = link.connected;
  close_client(link);
  err_line(
      link.console,
      (was_up ? "MQTT broker connection lost: " : "Failed to connect to MQTT broker: ") + reason);
  retry_later(link);
}

void watch_socket(MqttLink& link);
void announce_online(MqttLink& link);

// What comes after every call into the library: a connection that broke is
// dropped, otherwise the loop watches the socket for what the library wants.
// Returns false when the connection was dropped.
bool after_call(MqttLink& link, int rc) {
  if (!link.client) return false;
  if (rc != MOSQ_ERR_SUCCESS && breaks_connection(rc) && !link.broken)
    link.broken = error_text(link, rc);
  if (link.broken) {
    lose(link, *link.broken);
    return false;
  }
  if (link.came_up) {
    link.came_up = false;
    announce_online(link);
    return link.client != nullptr;
  }
  watch_socket(link);
  return true;
}

// Writes what the library has queued. The library writes each message
// with a call of its own; corked, they leave in full segments instead of
// one segment, and one wake-up of the broker, each.
int write_queued(mosquitto* client) {
  const int fd = mosquitto_socket(client);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  const int rc = mosquitto_loop_write(client, 1);
  if (const int now = mosquitto_socket(client); now >= 0) {
    int off = 0;
    ::setsockopt(now, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  }
  return rc;
}

// Reads at most MQTT_PACKETS_PER_WAKE packets (the library reads one a
// call and, as its own loop does, tells a socket read dry by EAGAIN); false
// when the connection was dropped.
bool read_packets(MqttLink& link) {
  for (int packet = 0; packet < MQTT_PACKETS_PER_WAKE; ++packet) {
    errno = 0;
    if (!after_call(link, mosquitto_loop_read(link.client.get(), 1))) return false;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
  }
  return true;
}

void serve_socket(MqttLink& link, short revents) {
  bool write = revents & POLLOUT;
  if (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
    if (!read_packets(link)) return;
    // What the answers released (messages the broker has room for again)
    // goes out now rather than a turn later.
    write = write || mosquitto_want_write(link.client.get());
  }
  if (write) after_call(link, write_queued(link.client.get()));
}

void watch_socket(MqttLink& link) {
  const int fd = mosquitto_socket(link.client.get());
  const short events = POLLIN | (mosquitto_want_write(link.client.get()) ? POLLOUT : 0);
  if (fd == link.watched_fd && events == link.watched_events) return;
  if (link.watched_fd >= 0 && fd != link.watched_fd) loop_unwatch(link.loop, link.watched_fd);
  link.watched_fd = fd;
  link.watched_events = events;
  if (fd >= 0)
    loop_watch(link.owner, fd, events, [&link](short revents) { serve_socket(link, revents); });
}

void every_second(MqttLink& link) {
  link.misc_timer = loop_after(link.owner, MISC_INTERVAL_MS, [&link] {
    link.misc_timer = 0;
    if (after_call(link, mosquitto_loop_misc(link.client.get()))) every_second(link);
  });
}

// Counts message `mid` of `bytes` as handed to the library.
void track(MqttLink& link, int mid, std::size_t bytes) {
  if (link.pending.try_emplace(mid, bytes).second) link.pending_bytes += bytes;
}

// Hands one message to the library; false when it cannot take it.
bool publish(MqttLink& link, const std::string& topic, std::string_view payload, int qos,
             bool retain, const mosquitto_property* properties) {
  int mid = 0;
  const int rc =
      mosquitto_publish_v5(link.client.get(), &mid, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), qos, retain, properties);
  if (rc == MOSQ_ERR_SUCCESS) {
    track(link, mid, topic.size() + payload.size());
  } else {
    link.dropped += 1;
  }
  after_call(link, rc);
  return rc == MOSQ_ERR_SUCCESS;
}

bool can_take(const MqttLink& link, std::size_t bytes) {
  return mqtt_can_take(link) && link.pending_bytes + bytes <= MQTT_PENDING_BYTES;
}

// A message the link cannot take: counted, and the first of a burst that
// found the queue full is said.
void drop(MqttLink& link) {
  link.dropped += 1;
  if (!link.connected) {
    ++link.dropped_while_away;
    return;
  }
  if (link.full_said) return;
  link.full_said = true;
  out_line(link.console, "MQTT: dropped: queue full (" + std::to_string(link.pending.size()) +
                             " messages, " + std::to_string(link.pending_bytes) +
                             " bytes not yet sent); further drops are counted until it drains");
}

void announce_online(MqttLink& link) {
  loop_cancel(link.loop, link.connect_timer);
  link.connect_timer = 0;
  link.connected = true;
  link.up = 1;
  // With a log callback the library formats a line for every packet it
  // sends or reads; past the connect, the result codes tell what failed.
  mosquitto_log_callback_set(link.client.get(), nullptr);
  reset_delay(link.backoff);
  std::string line = "Connected to MQTT broker at " + mqtt_url_text(link.settings.url);
  if (link.dropped_while_away > 0)
    line += "; " + std::to_string(link.dropped_while_away) + " messages dropped while away";
  link.dropped_while_away = 0;
  out_line(link.console, line);
  const int64_t now = unix_seconds_now();
  if (!publish(link, link.status_topic, mqtt_status_json(true, now), QOS_RETAINED, true, nullptr))
    return;
  publish(link, link.events_topic, status_event_json(now), QOS_EVENTS, false, nullptr);
}

// libmosquitto's callbacks: a failure inside one breaks the connection,
// which after_call drops once the library returns.
void on_connect(mosquitto*, void* user, int rc, int, const mosquitto_property*) noexcept {
  MqttLink& link = link_of(user);
  run_contained(link.broken, [&] {
    if (rc == 0) {
      link.came_up = true;
    } else {
      link.broken = std::string("refused: ") + mosquitto_reason_string(rc);
    }
  });
}

void on_disconnect(mosquitto*, void* user, int rc, const mosquitto_property*) noexcept {
  MqttLink& link = link_of(user);
  run_contained(link.broken, [&] {
    if (!link.broken) link.broken = rc == 0 ? std::string("closed") : error_text(link, rc);
  });
}

void on_publish(mosquitto*, void* user, int mid, int reason, const mosquitto_property*) noexcept {
  MqttLink& link = link_of(user);
  run_contained(link.broken, [&] {
    const auto found = link.pending.find(mid);
    if (found == link.pending.end()) return;
    link.pending_bytes -= found->second;
    link.pending.erase(found);
    if (link.pending.empty()) link.full_said = false;
    (reason < 0x80 ? link.sent : link.dropped) += 1;
  });
}

void on_log(mosquitto*, void* user, int level, const char* text) noexcept {
  MqttLink& link = link_of(user);
  run_contained(link.broken, [&] {
    if (level & MOSQ_LOG_ERR) link.library_error = text;
  });
}

// The failure's text when a setting of the new client was refused.
std::optional<std::string> refused(int rc, const char* what) {
  if (rc == MOSQ_ERR_SUCCESS) return std::nullopt;
  return std::string("cannot set ") + what + ": " + mosquitto_strerror(rc);
}

// Sets the client's options and will; the first refusal's text, if any.
std::optional<std::string> set_up_client(MqttLink& link, mosquitto* client) {
  const MqttSettings& s = link.settings;
  // A publish then only queues; the loop writes when the socket is ready.
  if (auto no = refused(mosquitto_threaded_set(client, true), "the threading mode")) return no;
  if (auto no = refused(mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5),
                        "MQTT version 5"))
    return no;
  mosquitto_connect_v5_callback_set(client, on_connect);
  mosquitto_disconnect_v5_callback_set(client, on_disconnect);
  mosquitto_publish_v5_callback_set(client, on_publish);
  mosquitto_log_callback_set(client, on_log);
  if (!s.url.user.empty()) {
    const char* password = s.password ? s.password->c_str() : nullptr;
    if (auto no = refused(mosquitto_username_pw_set(client, s.url.user.c_str(), password),
                          "the user name and password"))
      return no;
  }
  // Without the will, the offline status would never appear when the
  // connection is lost.
  const std::string offline = mqtt_status_json(false, unix_seconds_now());
  if (auto no = refused(
          mosquitto_will_set_v5(client, link.status_topic.c_str(), static_cast<int>(offline.size()),
                                offline.data(), QOS_RETAINED, true, nullptr),
          ("the offline status on " + link.status_topic + " as the will").c_str()))
    return no;
  // The system's trusted certificates by OpenSSL's default locations, so
  // SSL_CERT_FILE and SSL_CERT_DIR count; the host name is checked too.
  if (s.url.tls)
    return refused(mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1),
                   "the system's trusted certificates");
  return std::nullopt;
}

void attempt(MqttLink& link) {
  const MqttSettings& s = link.settings;
  out_line(link.console, "Connecting to MQTT broker at " + mqtt_url_text(s.url));
  // The library resolves the broker's name before it returns: the line goes
  // out first.
  console_flush(link.console);
  link.client.reset(mosquitto_new(nullptr, true, &link));
  mosquitto* client = link.client.get();
  if (!client) return lose(link, std::strerror(errno));
  if (auto failed = set_up_client(link, client)) return lose(link, *failed);
  link.connect_timer = loop_after(link.owner, MQTT_CONNECT_TIMEOUT_MS, [&link] {
    link.connect_timer = 0;
    lose(link, "no answer within " + std::to_string(MQTT_CONNECT_TIMEOUT_MS / 1000) + " s");
  });
  const int rc = mosquitto_connect_async(client, s.url.host.c_str(), s.url.port, MQTT_KEEPALIVE_S);
  if (rc != MOSQ_ERR_SUCCESS && !link.broken) link.broken = error_text(link, rc);
  if (!after_call(link, rc)) return;
  every_second(link);
}

// The run's loop has ended: this one socket is served alone until `done`,
// the end of the connection or `deadline`, and at least once.
template <typename Done>
void serve_alone(MqttLink& link, int64_t deadline, Done done) {
  mosquitto* client = link.client.get();
  while (!done() && !link.broken) {
    const int64_t left = deadline - loop_now_ms();
    const int fd = mosquitto_socket(client);
    if (left < 0 || fd < 0) return;
    pollfd p{.fd = fd,
             .events = static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0))};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) mosquitto_loop_read(client, 1);
    if (p.revents & POLLOUT) write_queued(client);
    if (left == 0) return;
  }
}

}  // namespace

std::expected<std::unique_ptr<MqttLink>, std::string> start_mqtt_link(EventLoop& loop,
                                                                      Console& console,
                                                                      Metrics& metrics,
                                                                      MqttSettings settings) {
  if (int rc = mosquitto_lib_init(); rc != MOSQ_ERR_SUCCESS)
    return std::unexpected(std::string("MQTT library: ") + mosquitto_strerror(rc));
  auto link = std::make_unique<MqttLink>(loop, console, metrics, std::move(settings));
  if (mosquitto_property_add_int32(&link->station_properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                   MQTT_STATION_EXPIRY_S) != MOSQ_ERR_SUCCESS)
    return std::unexpected(std::string("MQTT library: out of memory"));
  attempt(*link);
  return link;
}

bool mqtt_can_take(const MqttLink& link) {
  return link.connected && link.pending.size() < MQTT_PENDING_LIMIT &&
         link.pending_bytes < MQTT_PENDING_BYTES;
}

void mqtt_publish_event(MqttLink& link, std::string_view json) {
  if (!can_take(link, link.events_topic.size() + json.size())) return drop(link);
  publish(link, link.events_topic, json, QOS_EVENTS, false, nullptr);
}

void mqtt_publish_station(MqttLink& link, std::string_view call, StoredPosition& position,
                          int64_t time) {
  if (!mqtt_can_take(link)) return drop(link);
  const std::string topic = link.stations_topic + topic_level(call);
  const std::string json = station_position_json(current_texts(position), time);
  if (!can_take(link, topic.size() + json.size())) return drop(link);
  publish(link, topic, json, QOS_RETAINED, true, link.station_properties);
}

void mqtt_stop(MqttLink& link, int max_wait_ms) {
  loop_cancel(link.loop, link.retry_timer);
  link.retry_timer = 0;
  if (!link.connected) return;
  int mid = 0;
  const std::string offline = mqtt_status_json(false, unix_seconds_now());
  mosquitto* client = link.client.get();
  const int64_t deadline = loop_now_ms() + max_wait_ms;
  bool delivered = false;
  if (mosquitto_publish_v5(client, &mid, link.status_topic.c_str(),
                           static_cast<int>(offline.size()), offline.data(), QOS_RETAINED, true,
                           nullptr) == MOSQ_ERR_SUCCESS) {
    track(link, mid, link.status_topic.size() + offline.size());
    serve_alone(link, deadline, [&link, mid] { return !link.pending.contains(mid); });
    delivered = !link.pending.contains(mid);
  }
  // Unless the offline status is known to be there, the broker is asked to
  // publish the will instead.
  mosquitto_disconnect_v5(client, delivered ? 0 : MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
  serve_alone(link, deadline, [client] { return !mosquitto_want_write(client); });
  close_client(link);
}
