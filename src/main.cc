#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "cli/cli.h"
#include "common/console.h"
#include "common/host_port.h"
#include "inputs/agwpe_source.h"
#include "inputs/kiss_source.h"
#include "outputs/aprs_is.h"
#include "outputs/mqtt_sink.h"
#include "run/run.h"
#include "run/sinks.h"
#include "run/stop.h"

namespace {

Source input_source(RunState& run) {
  const Cli& cli = run.cli;
  const RunContext context = run_context(run);
  const FramePath path = frame_path(run);
  if (cli.serial) return kiss_serial_source(context, path);
  // IPv6 addresses are written without brackets.
  const std::string engine_address = host_port_text(cli.ip, cli.port, Ipv6Form::BARE);
  if (cli.kiss) return kiss_tcp_source(context, path, engine_address);
  return agwpe_source(context, path, sinks_need_ax25(run), engine_address);
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed connection or pipe must fail with an error, not end
  // the program.
  std::signal(SIGPIPE, SIG_IGN);
  // So must a write past the file size limit (EFBIG), which the heard file
  // treats as a full disk.
  std::signal(SIGXFSZ, SIG_IGN);

  // A standard descriptor that was closed at start would be handed to the
  // first socket opened, and console lines would then go into the engine
  // connection: hold each such descriptor open on /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }

  const auto parsed = parse_cli(argc, argv);
  if (!parsed) return parsed.error();
  const Cli& cli = *parsed;
  Console console;
  console_detect_journal(console, std::getenv("JOURNAL_STREAM"));
  RunState run{.cli = cli, .console = console};
  if (cli.igate) {
    auto passcode =
        read_igate_passcode(cli.igate_passcode_file, std::getenv("CREDENTIALS_DIRECTORY"));
    if (!passcode) return finish_run(run, RunEnd{.status = 2, .error = passcode.error()});
    run.igate_passcode = std::move(*passcode);
  }
  if (cli.mqtt) {
    auto password = mqtt_password(cli, std::getenv("CREDENTIALS_DIRECTORY"));
    if (!password) return finish_run(run, RunEnd{.status = 2, .error = password.error()});
    run.mqtt_password = std::move(*password);
  }

  auto stop_signals = watch_stop_signals(run);
  if (!stop_signals) return finish_run(run, RunEnd{.status = 1, .error = stop_signals.error()});
  if (auto sinks = set_up_sinks(run); !sinks)
    return finish_run(run, RunEnd{.status = sinks.error().status, .error = sinks.error().text});

  if (cli.replay) {
    if (auto started = start_run_replay(run); !started)
      return finish_run(run, RunEnd{.status = 1, .error = started.error()});
  } else {
    start_run_link(run, input_source(run));
  }
  return finish_run(run, run_until_end(run));
}
