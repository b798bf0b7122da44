#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "cli/cli.h"
#include "common/console.h"
#include "report/udp_event.h"
#include "run/kiss_link.h"
#include "run/link.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // A write to a closed connection or pipe must fail with an error, not end
  // the program.
  std::signal(SIGPIPE, SIG_IGN);

  // A standard descriptor that was closed at start would be handed to the
  // first socket opened, and console lines would then go into the engine
  // connection: hold each such descriptor open on /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }

  const Cli cli = parse_cli(argc, argv);
  Console console;
  console_detect_journal(console, std::getenv("JOURNAL_STREAM"));
  // With neither datagrams nor spots, the listing is all the program does.
  console.end_when_out_gone = cli.uport == UDP_DISABLED_PORT && !cli.heardmap;
  if (cli.heardmap_alt && !cli.heardmap) {
    err_line(console, "Warning: --heardmap-alt is ignored without --heardmap: no spots are sent");
  }
  RunState run{.cli = cli, .console = console};

  // IPv6 addresses are written without brackets.
  const std::string engine_address = cli.ip + ":" + std::to_string(cli.port);

  if (cli.uport != UDP_DISABLED_PORT) {
    if (auto sent = send_status_event(cli, console); !sent) {
      fatal_line(console, "Error: " + sent.error());
      return 1;
    }
  }

  auto result =
      cli.kiss || cli.serial ? run_kiss_link(run, engine_address) : run_link(run, engine_address);
  fatal_line(console, "Error: " + (result ? std::string("link loop ended") : result.error()));
  return 1;
}
