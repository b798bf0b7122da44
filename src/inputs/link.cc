/*
 * Keeps one input open by a cycle of callbacks on the event loop. attempt opens the source,
 * start_reading starts it and watches its descriptor, and read_ready hands it the bytes; a failed
 * attempt or an ended connection goes through close_link and then retry_later, whose timer calls
 * attempt again. The state is all in Link, which the callbacks hold by reference. link.timer has
 * one slot for two uses, the connect time-out and the reconnect wait, so one must be cancelled or
 * spent before the other is set.
 */
#include "inputs/link.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/console.h"
#include "common/sys_error.h"
#include "common/tcp_connect.h"

namespace {

// Reads in a row at most this many full chunks before the loop serves the
// rest of the run again.
constexpr int READS_PER_TURN = 16;

void attempt(Link& link);

// Ends a connection, a failed attempt or a failed start alike. The watch goes before the
// descriptor is closed, since the system may give the same number to the next one opened.
// told(false) comes only after a told(true).
void close_link(Link& link) {
  loop_cancel(link.loop, link.timer);
  link.timer = 0;
  if (link.fd.fd >= 0) loop_unwatch(link.loop, link.fd.fd);
  fd_reset(link.fd);
  if (link.up) link.told(false);
  link.up = false;
}

void retry_later(Link& link, bool said) {
  give_back_memory();
  const int64_t wait = next_delay(link.backoff);
  if (said)
    out_line(link.console, "Disconnected. Reconnecting in " + std::to_string(wait) + " ms...");
  link.timer = loop_after(link.owner, wait, [&link] {
    // The timer has fired, so its id is dropped before attempt can store a new one or close_link
    // cancel it.
    link.timer = 0;
    attempt(link);
  });
}

void end_connection(Link& link) {
  // The connection's last lines go out before the peer sees it closed.
  console_flush(link.console);
  close_link(link);
  link.source.reset();
  // Down time counts from here, not from the next attempt 5 s later: retries_opening keeps a time
  // already set.
  retries_down(link.quiet, loop_now(link.loop));
  retry_later(link, true);
}

void fail_attempt(Link& link, const std::string& reason) {
  const bool said = retries_failed(link.quiet, link.console, link.source.failure_prefix, reason,
                                   loop_now(link.loop), std::time(nullptr));
  close_link(link);
  retry_later(link, said);
}

// Reads what the descriptor has, a chunk at a time.
void read_ready(Link& link) {
  Console& console = link.console;
  // With 1024-byte chunks one call takes at most 16 * 1024 = 16384 bytes; the rest stays in the
  // descriptor for a later call.
  for (int reads = 0; reads < READS_PER_TURN; ++reads) {
    const ssize_t n = ::read(link.fd.fd, link.chunk.data(), link.chunk.size());
    if (n == 0) {
      out_line(console, link.source.closed_line);
      return end_connection(link);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      err_line(console, "Read error: " + sys_error_text(errno));
      return end_connection(link);
    }
    const bool going_on =
        link.source.take(std::span<const uint8_t>(link.chunk.data(), static_cast<size_t>(n)));
    if (!going_on) return end_connection(link);
    if (link.ending.end) return;
    // A short read, say 300 of 1024 bytes, most likely emptied the descriptor, so the read that
    // would give EAGAIN is saved.
    if (static_cast<size_t>(n) < link.chunk.size()) return;
  }
}

void start_reading(Link& link) {
  // Without this the connect time-out would fail a connection that is already up.
  loop_cancel(link.loop, link.timer);
  link.timer = 0;
  retries_connected(link.quiet, link.console, loop_now(link.loop));
  if (auto started = link.source.start(link.fd.fd); !started) {
    close_link(link);
    end_run(link.ending, RunEnd{.status = 1, .error = started.error()});
    return;
  }
  link.up = true;
  reset_delay(link.backoff);
  link.told(true);
  loop_watch(link.owner, link.fd.fd, POLLIN, [&link](short) { read_ready(link); });
}

void connect_done(Link& link) {
  // A writable socket only says that the connect has finished; whether it worked has to be asked.
  if (const int err = tcp_connect_outcome(link.fd.fd); err != 0) {
    return fail_attempt(link, sys_error_text(err));
  }
  start_reading(link);
}

void attempt(Link& link) {
  retries_opening(link.quiet, link.console, link.source.opening_line, loop_now(link.loop));
  auto opened = link.source.open();
  if (!opened) return fail_attempt(link, opened.error());
  link.fd = std::move(opened->fd);
  // Reads go on only while the descriptor has bytes, so the loop is never
  // held by a read.
  const int flags = ::fcntl(link.fd.fd, F_GETFL);
  if (flags < 0 || ::fcntl(link.fd.fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    // Kept at once, as building the message could change errno.
    const int err = errno;
    return fail_attempt(link, "cannot make the descriptor non-blocking: " + sys_error_text(err));
  }
  if (!opened->connecting) return start_reading(link);
  loop_watch(link.owner, link.fd.fd, POLLOUT, [&link](short) { connect_done(link); });
  link.timer = loop_after(link.owner, CONNECT_TIMEOUT_MS, [&link] {
    link.timer = 0;
    fail_attempt(link, sys_error_text(ETIMEDOUT));
  });
}

}  // namespace

std::expected<Opened, std::string> open_tcp(const std::string& ip, uint16_t port) {
  auto begun = begin_tcp_connect(ip, port);
  if (!begun) return std::unexpected(sys_error_text(begun.error()));
  return Opened{.fd = std::move(begun->socket), .connecting = !begun->connected};
}

void start_link(Link& link) {
  link.quiet = QuietRetries{.on = link.console.out_journal};
  attempt(link);
}

void give_back_memory() {
  ::malloc_trim(0);
}
