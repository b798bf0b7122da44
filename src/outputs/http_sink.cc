/*
 * Counts heard frames in the run's metrics and serves them, the page and live events over HTTP,
 * all from one `WebState` that the sink's callbacks and the server's handler share. A request runs
 * through `answer` and `route`, which picks a text body, a pulled stream or a built-in asset
 * before the common headers are added. A frame first bumps its channel's series, then goes out as
 * events if a live client is there. The returned sink owns the state, so the callbacks hold only a
 * bare pointer to it.
 */
#include "outputs/http_sink.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>

#include "common/console.h"
#include "common/host_port.h"
#include "common/json_text.h"
#include "frame/frame_kind.h"
#include "outputs/heard_stream.h"
#include "outputs/http_serve.h"
#include "outputs/live_feed.h"
#include "outputs/web_assets.h"
#include "station/heard_sink.h"
#include "station/run_metrics.h"

namespace {

// The media type of the Prometheus text format; 0.0.4 is the format's version, not the program's.
constexpr std::string_view METRICS_TYPE = "text/plain; version=0.0.4; charset=utf-8";
/// How often the live feed's idle connections are checked.
constexpr int64_t LIVE_CHECK_MS = 15 * 1000;

// What the part keeps: the series it adds to on each frame, made the first
// time their channel is heard, the live feed and the server (last, so it goes
// first).
struct WebState {
  // A copy, but its metrics and services are references, so it sees the run's live values.
  RunContext run;
  // Indexed by channel, then by place in `FRAME_KINDS`. The pointers aim at the metrics' own
  // values, which must stay where they are while this state lives.
  std::array<std::array<double*, std::size(FRAME_KINDS)>, 256> frames{};
  // A null entry means that none of the channel's series are made yet, its row in `frames`
  // included.
  std::array<double*, 256> last_frame{};
  int64_t started = 0;     ///< when the part started (Unix seconds)
  int64_t link_since = 0;  ///< when the link last went up or down (Unix seconds)
  LiveFeed feed;
  std::string station;     ///< the station text each frame reuses
  uint64_t gone_told = 0;  ///< the heard list's change whose forgotten station was told
  // Destroyed after the server but before `feed`, which the callback of the timer set on it uses.
  LoopOwner owner;
  HttpServerPtr server;
};

void make_channel_series(Metrics& metrics, WebState& state, uint8_t channel) {
  for (std::size_t kind = 0; kind < std::size(FRAME_KINDS); ++kind)
    state.frames[channel][kind] = &frames_metric(metrics, channel, kind);
  // `count_frame` tests this pointer alone, so it must be set together with the whole row above.
  state.last_frame[channel] = &last_frame_metric(metrics, channel);
}

// Brings the gauges that are worked out from the services up to date.
void refresh_gauges(const RunContext& run) {
  const Services& services = run.services;
  link_up_metric(run.metrics) = services.link.up ? 1 : 0;
  // Assigned, not added: the services keep the running total, so two scrapes in a row give the
  // same value.
  link_connects_metric(run.metrics) = static_cast<double>(services.link.connects);
  // Without spot counts these series are left untouched, so none appear here with a misleading 0.
  if (const SpotCounts* spots = services.spots) {
    spots_metric(run.metrics, "ok") = spots->ok;
    spots_metric(run.metrics, "failed") = spots->failed;
    spots_metric(run.metrics, "dropped") = spots->dropped;
    spot_queue_metric(run.metrics) = static_cast<double>(spots_unsent(*spots));
  }
  if (const HeardList* heard = services.heard) {
    // Worked out at each scrape, so the gauges do not wait for another frame to change.
    const HeardCounts counts = stations_heard_recently(*heard, recent_clock(services));
    stations_heard_metric(run.metrics, true) = static_cast<double>(counts.direct);
    stations_heard_metric(run.metrics, false) = static_cast<double>(counts.via);
  }
}

// A serial device wins over the network settings and is shown without a protocol name.
std::string engine_text(const Cli& cli) {
  if (cli.serial) return *cli.serial;
  return (cli.kiss ? "KISS " : "AGWPE ") + host_port_text(cli.ip, cli.port);
}

// `json` goes in as it stands, so it must already be a valid JSON value. The comma depends on the
// length: `out` must start as just "{", whose size of 1 marks the first field; any later field
// finds a longer text and gets its comma.
void add_field(std::string& out, std::string_view name, std::string_view json) {
  out += out.size() == 1 ? "\"" : ",\"";
  out += name;
  out += "\":";
  out += json;
}

// `append_json_string` writes the surrounding quotes too, so the result is a whole value for
// `add_field`.
std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Null tells a run without spot counts from one whose counts are all 0.
std::string spots_json(const SpotCounts* spots) {
  if (spots == nullptr) return "null";
  return "{\"ok\":" + std::to_string(spots->ok) + ",\"failed\":" + std::to_string(spots->failed) +
         ",\"dropped\":" + std::to_string(spots->dropped) +
         ",\"unsent\":" + std::to_string(spots_unsent(*spots)) + "}";
}

std::string home_json(const Cli& cli) {
  const std::optional<Position> home = heard_home(cli);
  if (!home) return "null";
  // For degrees in range the longest text is 45 characters: 26 fixed, 9 for "-90.00000" and 10 for
  // "-180.00000".
  char text[96];
  std::snprintf(text, sizeof text, "{\"latitude\":%.5f,\"longitude\":%.5f}", home->latitude,
                home->longitude);
  return text;
}

// The run's state for the page, on one line.
std::string status_json(WebState& s) {
  const RunContext& run = s.run;
  const Services& services = run.services;
  std::string out = "{";
  add_field(out, "version", quoted(FRAMESCOUT_VERSION));
  // The server's own clock, so a reader can work out ages from `started` and `link_since` without
  // trusting its local time.
  add_field(out, "now", std::to_string(std::time(nullptr)));
  add_field(out, "started", std::to_string(s.started));
  add_field(out, "engine", quoted(engine_text(run.cli)));
  add_field(out, "home", home_json(run.cli));
  add_field(out, "link_up", services.link.up ? "true" : "false");
  add_field(out, "link_since", std::to_string(s.link_since));
  add_field(out, "link_connects", std::to_string(services.link.connects));
  add_field(out, "igate",
            !services.igate.on         ? "\"off\""
            : services.igate.logged_in ? "\"logged in\""
                                       : "\"not logged in\"");
  // The pointer itself says whether MQTT is in use: null is "off", and only a non-null one is read
  // for the connection's state.
  add_field(out, "mqtt",
            !services.mqtt_connected   ? "\"off\""
            : *services.mqtt_connected ? "\"connected\""
                                       : "\"not connected\"");
  add_field(out, "spots", spots_json(services.spots));
  add_field(out, "frames_heard", std::to_string(services.frames_heard));
  add_field(out, "stations",
            services.heard ? std::to_string(services.heard->entries.size()) : "null");
  add_field(out, "live_clients", std::to_string(s.feed.clients.size()));
  out += "}";
  return out;
}

// The path is compared whole with the built-in names and never opened as a file. "no-cache" lets a
// browser keep its copy but makes it ask again before using it, so a page from an older program is
// not shown unchecked.
HttpReply asset_reply(std::string_view path) {
  for (const WebAsset& asset : web_assets())
    if (asset.path == path)
      return HttpReply{.content_type = std::string(asset.content_type),
                       .body = std::string(asset.body),
                       .headers = {{"Cache-Control", "no-cache"}},
                       .compressible = true};
  return HttpReply{.status = 404, .body = "not found\n"};
}

HttpReply route(WebState& s, std::string_view path) {
  const RunContext& run = s.run;
  if (path == "/metrics") {
    // Both refreshes must run before `metrics_text`, or the answer would carry the values of the
    // previous scrape.
    refresh_gauges(run);
    refresh_process_metrics(run.metrics);
    return HttpReply{.content_type = std::string(METRICS_TYPE),
                     .body = metrics_text(run.metrics),
                     .compressible = true};
  }
  if (path == "/heard.json") {
    // Only a missing list is a 404; an empty one still goes on to the stream.
    if (!run.services.heard) return HttpReply{.status = 404, .body = "heard list off\n"};
    return HttpReply{.content_type = "application/json",
                     .headers = {{"Cache-Control", "no-store"}},
                     .stream = heard_json_stream(*run.services.heard, heard_home(run.cli)),
                     .compressible = true};
  }
  if (path == "/status.json")
    return HttpReply{.content_type = "application/json",
                     .body = status_json(s),
                     .headers = {{"Cache-Control", "no-store"}}};
  if (path == "/events") {
    auto stream = live_join(s.feed);
    if (!stream) return HttpReply{.status = 503, .body = "too many live clients\n"};
    // "X-Accel-Buffering: no" asks a reverse proxy that honours it to pass events on at once
    // instead of collecting them.
    return HttpReply{.content_type = "text/event-stream",
                     .headers = {{"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}},
                     .stream = std::move(stream)};
  }
  return asset_reply(path);
}

HttpReply answer(WebState& s, std::string_view path) {
  HttpReply reply = route(s, path);
  // Added after routing, so the 404 and 503 answers carry them as well. "default-src 'self'" also
  // blocks inline scripts and styles, so the page must keep both in files of their own.
  reply.headers.insert(reply.headers.end(), {{"Content-Security-Policy", "default-src 'self'"},
                                             {"X-Content-Type-Options", "nosniff"},
                                             {"Referrer-Policy", "no-referrer"}});
  return reply;
}

void count_frame(WebState& s, const SinkFrame& f) {
  const int32_t heard_on = f.record.channel;
  // Such a frame is not counted. The check must precede the cast, which would turn channel 256
  // into 0 and count it there.
  if (heard_on < 0 || heard_on > 255) return;
  const auto channel = static_cast<uint8_t>(heard_on);
  if (s.last_frame[channel] == nullptr) make_channel_series(s.run.metrics, s, channel);
  // The increment applies to the counter pointed at, not to the stored pointer.
  ++*s.frames[channel][frame_kind(f.frame.frame_type, f.record.data_kind)];
  // The second the frame path read the clock at for this frame.
  *s.last_frame[channel] = static_cast<double>(s.run.clock.second);
}

// Tells the live clients of the station the heard list forgot to make room
// for this frame's.
void publish_gone(WebState& s, const HeardList& heard) {
  // The forgotten station is news only if the list's latest change pushed it out and it was not
  // told yet. With `updates` and `forgotten_at` both 7 and `gone_told` 4 it is told and 7 is kept;
  // a frame that leaves the list alone then finds 7 already told, and one that raises `updates` to
  // 8 fails the first test.
  if (heard.forgotten_at != heard.updates || heard.forgotten_at == s.gone_told) return;
  s.gone_told = heard.forgotten_at;
  s.station = "{\"call\":";
  append_json_string(s.station, heard.forgotten.call);
  s.station += ",\"channel\":";
  s.station += std::to_string(heard.forgotten.channel);
  s.station += '}';
  live_publish(s.feed, "gone", s.station);
}

// Hands the frame, its station as the heard list now holds it, and the
// station it forgot for it, if any, to the live clients.
void publish_frame(WebState& s, const SinkFrame& f) {
  // Saves looking up stations and building JSON while nobody listens; `count_frame` has already
  // run by then.
  if (s.feed.clients.empty()) return;
  if (!f.event.empty()) live_publish(s.feed, "frame", f.event);
  const HeardList* heard = s.run.services.heard;
  if (heard == nullptr) return;
  // Sent before the station's own event, so a client drops the old entry before it takes the new
  // one.
  publish_gone(s, *heard);
  // A 'T' record is the engine's own transmission, not a station heard, so it gives no station
  // event.
  if (f.record.data_kind == 'T') return;
  const HeardStation* station = find_heard(*heard, {f.frame.call_from, f.record.channel});
  if (station == nullptr) return;
  // `publish_gone` may have left its text here, and the next call appends.
  s.station.clear();
  append_heard_station_json(s.station, {std::string(f.frame.call_from), f.record.channel}, *station,
                            heard_home(s.run.cli), true);
  // Without the newline that leads a station in the list.
  live_publish(s.feed, "station", std::string_view(s.station).substr(1));
}

}  // namespace

SinkSetup metrics_sink(const RunContext& run) {
  const Cli& cli = run.cli;
  // An empty optional means the part was not asked for, unlike the error returned below when
  // listening fails.
  if (!cli.metrics_ip) return std::nullopt;
  auto state = std::shared_ptr<WebState>(new WebState{.run = run, .owner = LoopOwner(run.loop)});
  // The callbacks get this bare pointer because a shared one inside the server's handler could
  // keep the state alive through its own `server` member.
  WebState* s = state.get();
  s->started = static_cast<int64_t>(std::time(nullptr));
  s->link_since = s->started;
  Metrics& metrics = run.metrics;
  // The watched channels' series are there from the start, at 0.
  for (const uint8_t channel : cli.channels) make_channel_series(metrics, *s, channel);
  // The results of these four calls are dropped: the calls are there to make the series, so that a
  // scrape lists them before anything changes them.
  link_up_metric(metrics);
  link_connects_metric(metrics);
  parse_errors_metric(metrics);
  build_info_metric(metrics);

  auto server = start_http_server(run.loop, run.console, *cli.metrics_ip, cli.metrics_port,
                                  [s](std::string_view path) { return answer(*s, path); });
  const std::string address = host_port_text(*cli.metrics_ip, cli.metrics_port);
  // Returning here releases the state's only owner; the timer below is not set yet, so nothing is
  // left pointing at it.
  if (!server) return std::unexpected("cannot serve HTTP on " + address + ": " + server.error());
  s->server = std::move(*server);
  out_line(run.console, "Serving the page at http://" + address + "/ and metrics at http://" +
                            address + "/metrics");
  // Publishes an empty event name and text as the idle check, whether or not the link brings
  // frames.
  loop_every(s->owner, LIVE_CHECK_MS, [s] { live_publish(s->feed, "", ""); });
  return Sink{.reads_events = true,
              .on_frame =
                  [s](const SinkFrame& f) {
                    count_frame(*s, f);
                    publish_frame(*s, f);
                  },
              .on_link =
                  [s](bool) {
                    // Set before `status_json` reads it. The callback's argument is ignored: the
                    // status takes the link's state from the services, which must already hold the
                    // change when this runs.
                    s->link_since = static_cast<int64_t>(std::time(nullptr));
                    if (!s->feed.clients.empty()) live_publish(s->feed, "status", status_json(*s));
                  },
              .before_sleep = [s] { live_wake(s->feed); },
              .state = state};
}
