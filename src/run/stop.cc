/*
 * Turns stop and hang-up signals into loop events, and closes the run down once the loop has
 * ended. watch_stop_signals has to come before run_until_end; for a stop its handler only records
 * the end, and finish_run does the rest outside the loop.
 */
#include "run/stop.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/console.h"
#include "common/sys_error.h"

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// The stop signals and HUP, which asks the parts to open their files anew.
sigset_t watched_signals() {
  sigset_t set = stop_signals();
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

std::expected<Fd, std::string> watch_stop_signals(RunState& run) {
  const sigset_t set = watched_signals();
  // Blocked first, since an unblocked signal would take its default action instead of waiting on
  // the descriptor.
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return std::unexpected(sys_error_text(errno));
  Fd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (fd.fd < 0) return std::unexpected(sys_error_text(errno));
  const int watched = fd.fd;
  loop_watch(run.loop, watched, POLLIN, [&run, watched](short) {
    signalfd_siginfo info{};
    if (::read(watched, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    if (info.ssi_signo == SIGHUP) {
      tell_reopen(run);
      return;
    }
    // TERM (15) gives status 143, INT (2) gives 130.
    end_run(run, RunEnd{.status = 128 + static_cast<int>(info.ssi_signo),
                        .signal = static_cast<int>(info.ssi_signo)});
  });
  return fd;
}

int finish_run(RunState& run, const RunEnd& end) {
  Console& console = run.console;
  console_flush(console);
  if (end.signal != 0 || end.in_order) {
    say_stop(run);
    console_flush(console);
  }
  tear_down(run);
  if (end.error) fatal_line(console, "Error: " + *end.error);
  if (end.signal == 0) return end.status;
  // The default action is restored before unblocking, so that the raised signal ends the process;
  // the return below is reached only if it does not.
  std::signal(end.signal, SIG_DFL);
  const sigset_t set = stop_signals();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(end.signal);
  return end.status;
}
