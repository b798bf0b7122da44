#include "outputs/mqtt_sink.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "common/secret_file.h"
#include "frame/json_events.h"
#include "outputs/mqtt_link.h"
#include "outputs/mqtt_topic.h"

namespace {

/// How long the orderly stop waits for the broker to take the offline status.
constexpr int STOP_WAIT_MS = 1000;

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> mqtt_password(
    const Cli& cli, const char* credentials_directory) {
  const auto path = secret_path(cli.mqtt_password_file, credentials_directory, "mqtt-password");
  if (!path) return std::nullopt;
  // The credential is optional; a file named on the command line is not.
  if (!cli.mqtt_password_file && ::access(path->c_str(), F_OK) != 0) return std::nullopt;
  auto line = read_secret_line(*path);
  if (line) return *line;
  // An empty first line is taken as an empty password.
  if (line.error().kind == SecretFaultKind::EMPTY) return std::string();
  return std::unexpected(unreadable_secret_text("MQTT password", *path, line.error()));
}

SinkSetup mqtt_sink(const RunContext& run) {
  const Cli& cli = run.cli;
  if (!cli.mqtt) {
    if (cli.mqtt_password_file || !cli.mqtt_prefix.empty())
      err_line(run.console, "Warning: the MQTT options are ignored without --mqtt");
    return std::nullopt;
  }
  const std::optional<std::string>& password = run.mqtt_password;
  if (password && cli.mqtt->user.empty())
    err_line(run.console, "Warning: the MQTT password is not used: the --mqtt URL names no user");
  MqttSettings settings{
      .url = *cli.mqtt,
      .password = password,
      .prefix = cli.mqtt_prefix.empty() ? default_mqtt_prefix(host_name()) : cli.mqtt_prefix,
  };
  auto started = start_mqtt_link(run.loop, run.console, run.metrics, std::move(settings));
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<MqttLink> link = std::move(*started);
  run.services.mqtt_connected = &link->connected;
  return Sink{
      .reads_last_position = true,
      .reads_events = true,
      // A link that is down or full drops the event: it is not written.
      .takes_event = [link] { return mqtt_can_take(*link); },
      .on_frame =
          [link](const SinkFrame& f) {
            mqtt_publish_event(*link, f.event);
            if (f.position_changed && f.last_position)
              mqtt_publish_station(*link, call_field_bytes(f.record.call_from), *f.last_position,
                                   f.at);
          },
      .on_stop = [link] { mqtt_stop(*link, STOP_WAIT_MS); },
  };
}
