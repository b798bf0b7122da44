/*
 * Keeps one APRS-IS login alive on the event loop without blocking it. An attempt looks the host
 * up, tries the addresses in turn, waits for the server's first line, sends the login and reads
 * the verdict; loop callbacks carry each step to the next. A failed lookup, an exhausted address
 * list or a broken connection leads to retry_later, which clears the connection's state and arms
 * the timer for a new attempt. Lines for the server are accepted only in state VERIFIED and wait
 * in one bounded buffer until the socket takes them. The passcode reader at the end checks the
 * login's secret separately.
 */
#include "outputs/aprs_is.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <sstream>

#include "common/host_port.h"
#include "common/secret_file.h"
#include "common/sys_error.h"
#include "common/tcp_connect.h"
#include "common/tcp_keepalive.h"
#include "common/terminal_safe.h"
#include "common/write_all.h"

namespace {

// How often a lookup under way is looked at.
constexpr int64_t LOOKUP_POLL_MS = 10;
constexpr std::string_view PREFIX = "APRS-IS: ";

// Declared ahead because the steps form a cycle: retry_later starts an attempt, and an attempt
// that fails ends in retry_later again.
void attempt(AprsIsClient& c);
void try_next_address(AprsIsClient& c);

void say(AprsIsClient& c, std::string_view text) {
  out_line(c.console, std::string(PREFIX) + std::string(text));
}
void warn(AprsIsClient& c, std::string_view text) {
  err_line(c.console, std::string(PREFIX) + std::string(text));
}

std::string where(const AprsIsClient& c) {
  return host_port_text(c.login.host, c.login.port, Ipv6Form::BARE);
}

// The ids go back to 0 so that a timer already cancelled is not taken for a pending one.
void cancel_timers(AprsIsClient& c) {
  loop_cancel(c.loop, c.timer);
  loop_cancel(c.loop, c.quiet_timer);
  c.timer = 0;
  c.quiet_timer = 0;
}

// Leaves nothing of the old connection for the next: a half-read line would be joined to the new
// banner, and unsent bytes would go out ahead of the new login. The watch goes first, while the
// descriptor number is still known.
void close_socket(AprsIsClient& c) {
  if (c.fd.fd >= 0) loop_unwatch(c.loop, c.fd.fd);
  fd_reset(c.fd);
  c.from_server.clear();
  c.skipping = false;
  c.line_bytes = 0;
  c.to_server.clear();
  c.full_said = false;
  c.up = 0;
  c.logged_in = false;
}

// Callers must return straight after this, since the socket and both buffers are gone.
void retry_later(AprsIsClient& c) {
  cancel_timers(c);
  close_socket(c);
  // Read before the state becomes WAITING, which would hide that the login was verified. A login
  // held for 300000 ms resets the wait to 5000 ms; one that ended after 120000 ms lets the
  // doubling go on, for example from 10000 to 20000 ms.
  const bool steady = c.state == AprsIsState::VERIFIED &&
                      loop_now(c.loop) - c.verified_at_ms >= APRS_IS_STEADY_LOGIN_MS;
  if (steady) reset_delay(c.backoff);
  const int64_t wait = next_delay(c.backoff);
  c.state = AprsIsState::WAITING;
  say(c, "disconnected. Reconnecting in " + std::to_string(wait) + " ms...");
  c.timer = loop_after(c.owner, wait, [&c] {
    c.timer = 0;
    attempt(c);
  });
}

// Writes what waits for the server; false when the connection failed.
bool write_waiting(AprsIsClient& c) {
  const WriteResult result = write_all(c.fd.fd, c.to_server, WriteCall::SEND, WhenFull::STOP);
  c.to_server.erase(0, result.written);
  // An emptied queue ends the silence about drops, so the next full queue is reported again.
  if (c.to_server.empty()) c.full_said = false;
  // EAGAIN only means that the socket is full for now; the rest stays in to_server until POLLOUT.
  if (result.error == 0 || result.error == EAGAIN) return true;
  warn(c, "write error: " + sys_error_text(result.error));
  return false;
}

void read_ready(AprsIsClient& c, short revents);

void watch_socket(AprsIsClient& c) {
  // POLLOUT is asked for only while bytes wait: an idle socket is nearly always writable and would
  // wake the loop again and again.
  const short events = c.to_server.empty() ? POLLIN : POLLIN | POLLOUT;
  loop_watch(c.owner, c.fd.fd, events, [&c](short revents) { read_ready(c, revents); });
}

void queue_bytes(AprsIsClient& c, std::string_view bytes) {
  const bool was_empty = c.to_server.empty();
  c.to_server += bytes;
  if (!write_waiting(c)) return retry_later(c);
  // The watch changes only when the queue went from empty to waiting or back; a short line that
  // the socket takes at once leaves it alone.
  if (was_empty != c.to_server.empty()) watch_socket(c);
}

void log_in(AprsIsClient& c) {
  // Set before the bytes are queued: a failed write moves the state to WAITING, which a later
  // assignment would overwrite.
  c.state = AprsIsState::LOGGING_IN;
  say(c, "logging in as " + c.login.call);
  queue_bytes(c, "user " + c.login.call + " pass " + c.login.passcode + " vers framescout " +
                     FRAMESCOUT_VERSION + "\r\n");
}

// "# logresp {CALL} verified, server {NAME}" or "... unverified, ...".
void take_comment(AprsIsClient& c, std::string_view line) {
  constexpr std::string_view LOGRESP = "# logresp ";
  if (c.state != AprsIsState::LOGGING_IN || !line.starts_with(LOGRESP)) return;
  std::istringstream words{std::string(line.substr(LOGRESP.size()))};
  std::string call, verdict, server_word, server;
  // For "# logresp N0CALL verified, server T2FAKE" the verdict is "verified," with its comma and
  // the server is T2FAKE. Words that are absent stay empty, and an empty verdict counts as a
  // refusal.
  words >> call >> verdict >> server_word >> server;
  if (verdict == "verified," || verdict == "verified") {
    c.state = AprsIsState::VERIFIED;
    c.verified_at_ms = loop_now(c.loop);
    c.up = 1;
    c.logged_in = true;
    say(c, "logged in to " + terminal_safe(server.empty() ? c.address : server) + " as " +
               c.login.call);
    // Comes last, with the state already VERIFIED, so the callback may send. A send that fails
    // closes the connection and clears the buffer that `line` views.
    if (c.on_login) c.on_login();
  } else {
    // The connection stays open and is still read, but aprs_is_send turns lines away in this
    // state.
    c.state = AprsIsState::REFUSED;
    warn(c, "the server refused the passcode for " + c.login.call +
                ": nothing is gated until the next connection");
  }
}

void take_line(AprsIsClient& c, std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The first complete line counts as the banner whatever it says.
  if (c.state == AprsIsState::BANNER) return log_in(c);
  if (line.starts_with('#')) take_comment(c, line);
}

// Takes the bytes of one read, up to a line that ended the connection.
void take_bytes(AprsIsClient& c, std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes) {
    if (byte == '\n') {
      // A line of more than 512 bytes is ignored whole; its kept beginning is never parsed.
      if (!c.skipping) take_line(c, c.from_server);
      c.from_server.clear();
      c.skipping = false;
      c.line_bytes = 0;
      // Handling the line may have ended the connection, for instance by a failed login write; the
      // remaining bytes belong to that closed connection.
      if (c.state == AprsIsState::WAITING) return;
    } else if (++c.line_bytes > APRS_IS_LINE_MAX) {
      warn(c, "the server sent a line of more than " + std::to_string(APRS_IS_LINE_MAX) +
                  " bytes: the connection is dropped");
      return retry_later(c);
    } else if (!c.skipping) {
      if (c.from_server.size() < APRS_IS_SERVER_LINE_LIMIT) {
        c.from_server += static_cast<char>(byte);
      } else {
        c.skipping = true;
      }
    }
  }
}

void read_ready(AprsIsClient& c, short revents) {
  if ((revents & POLLOUT) != 0) {
    // After a failed write the descriptor is closed, so the read below must not be reached.
    if (!write_waiting(c)) return retry_later(c);
    if (c.to_server.empty()) watch_socket(c);
  }
  // Hang-up and error also go on to the read, whose result tells which of them it was.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  const ssize_t n = ::read(c.fd.fd, c.chunk.data(), c.chunk.size());
  if (n == 0) {
    say(c, "connection closed by server.");
    return retry_later(c);
  }
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    warn(c, "read error: " + sys_error_text(errno));
    return retry_later(c);
  }
  c.last_heard_ms = loop_now(c.loop);
  take_bytes(c, std::span<const uint8_t>(c.chunk.data(), static_cast<std::size_t>(n)));
}

// One timer covers the silence without being moved at each read: when it fires early, it is armed
// again for the remainder. With the last byte 50 s after connecting, it fires at 120 s, finds 70 s
// of quiet, waits 50 s more and gives up at 170 s.
void watch_quiet(AprsIsClient& c, int64_t delay_ms) {
  c.quiet_timer = loop_after(c.owner, delay_ms, [&c] {
    c.quiet_timer = 0;
    const int64_t quiet = loop_now(c.loop) - c.last_heard_ms;
    if (quiet < APRS_IS_DEAD_MS) return watch_quiet(c, APRS_IS_DEAD_MS - quiet);
    warn(c, "nothing from the server in " + std::to_string(APRS_IS_DEAD_MS / 1000) +
                " s: the connection is taken as dead");
    retry_later(c);
  });
}

// Reached at once or from the connect watch. Socket options that cannot be set only give a
// warning, as the connection works without them.
void connected(AprsIsClient& c) {
  loop_cancel(c.loop, c.timer);
  c.timer = 0;
  const int on = 1;
  if (::setsockopt(c.fd.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    warn(c, "TCP_NODELAY: " + sys_error_text(errno));
  }
  if (auto kept = set_tcp_keepalive(c.fd.fd, TCP_KEEPALIVE_TIMING); !kept)
    warn(c, "keep-alive: " + kept.error());
  c.state = AprsIsState::BANNER;
  // The silence counts from here until the first byte arrives; an older value could end the new
  // connection too early.
  c.last_heard_ms = loop_now(c.loop);
  say(c, "connected to " + c.address + ", waiting for the banner");
  watch_socket(c);
  watch_quiet(c, APRS_IS_DEAD_MS);
}

// Moves on to the next address without a wait; the back-off applies only once the whole list has
// failed.
void address_failed(AprsIsClient& c, const std::string& reason) {
  warn(c, "failed to connect to " + c.address + ": " + reason);
  loop_cancel(c.loop, c.timer);
  c.timer = 0;
  close_socket(c);
  try_next_address(c);
}

void try_next_address(AprsIsClient& c) {
  if (c.next_address >= c.addresses.size()) return retry_later(c);
  const std::string& ip = c.addresses[c.next_address++];
  c.address = host_port_text(ip, c.login.port);
  auto begun = begin_tcp_connect(ip, c.login.port);
  if (!begun) return address_failed(c, sys_error_text(begun.error()));
  c.fd = std::move(begun->socket);
  c.state = AprsIsState::CONNECTING;
  if (begun->connected) return connected(c);
  loop_watch(c.owner, c.fd.fd, POLLOUT, [&c](short) {
    if (const int err = tcp_connect_outcome(c.fd.fd); err != 0) {
      return address_failed(c, sys_error_text(err));
    }
    connected(c);
  });
  // Each address gets its own 10000 ms, so a list of three silent addresses can take 30 s.
  c.timer = loop_after(c.owner, APRS_IS_CONNECT_TIMEOUT_MS, [&c] {
    c.timer = 0;
    address_failed(c, sys_error_text(ETIMEDOUT));
  });
}

// Frees the lookups given up on that have ended since.
void sweep_abandoned(AprsIsClient& c) {
  // The resolver may still write to a request in progress, so its memory must stay. One that has
  // ended may hold a result that nobody else would free.
  std::erase_if(c.abandoned, [](const std::unique_ptr<AprsIsLookup>& lookup) {
    if (::gai_error(&lookup->request) == EAI_INPROGRESS) return false;
    if (lookup->request.ar_result != nullptr) ::freeaddrinfo(lookup->request.ar_result);
    return true;
  });
}

void lookup_ended(AprsIsClient& c, int rc) {
  // Taken into a local so that the lookup is released on every way out.
  std::unique_ptr<AprsIsLookup> lookup = std::move(c.lookup);
  if (rc != 0) {
    warn(c, "cannot resolve " + c.login.host + ": " + gai_strerror(rc));
    return retry_later(c);
  }
  c.addresses.clear();
  c.next_address = 0;
  for (const addrinfo* a = lookup->request.ar_result; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (::inet_ntop(a->ai_family, bytes, text, sizeof text) == nullptr) continue;
    // Keeps the resolver's order and drops repeats, so that no address is tried twice in one
    // round.
    if (std::find(c.addresses.begin(), c.addresses.end(), text) == c.addresses.end())
      c.addresses.emplace_back(text);
  }
  ::freeaddrinfo(lookup->request.ar_result);
  try_next_address(c);
}

void poll_lookup(AprsIsClient& c) {
  c.timer = 0;
  const int rc = ::gai_error(&c.lookup->request);
  if (rc != EAI_INPROGRESS) return lookup_ended(c, rc);
  if (loop_now(c.loop) - c.lookup->started_ms < APRS_IS_CONNECT_TIMEOUT_MS) {
    c.timer = loop_after(c.owner, LOOKUP_POLL_MS, [&c] { poll_lookup(c); });
    return;
  }
  // EAI_CANCELED means the resolver has let go of the request, which can then be freed at once.
  // Otherwise it may still be in use and is kept for sweep_abandoned.
  if (::gai_cancel(&c.lookup->request) != EAI_CANCELED) c.abandoned.push_back(std::move(c.lookup));
  c.lookup.reset();
  warn(c, "cannot resolve " + c.login.host + ": no answer in " +
              std::to_string(APRS_IS_CONNECT_TIMEOUT_MS) + " ms");
  retry_later(c);
}

void attempt(AprsIsClient& c) {
  sweep_abandoned(c);
  say(c, "connecting to " + where(c));
  c.state = AprsIsState::RESOLVING;
  // On the heap, because the request points into the lookup's own host, service and hints, which
  // must neither move nor change while the resolver works.
  c.lookup = std::make_unique<AprsIsLookup>();
  AprsIsLookup& lookup = *c.lookup;
  lookup.host = c.login.host;
  lookup.service = std::to_string(c.login.port);
  lookup.hints.ai_family = AF_UNSPEC;
  lookup.hints.ai_socktype = SOCK_STREAM;
  lookup.hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  lookup.request.ar_name = lookup.host.c_str();
  lookup.request.ar_service = lookup.service.c_str();
  lookup.request.ar_request = &lookup.hints;
  lookup.started_ms = loop_now(c.loop);
  gaicb* list[] = {&lookup.request};
  // GAI_NOWAIT returns at once and no notification is asked for, so poll_lookup has to look for
  // the end.
  if (const int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rc != 0) {
    return lookup_ended(c, rc);
  }
  poll_lookup(c);
}

}  // namespace

std::unique_ptr<AprsIsClient> start_aprs_is(EventLoop& loop, Console& console, Metrics& metrics,
                                            AprsIsLogin login, bool& logged_in) {
  // The callbacks capture the client by reference, so it is built at its final address before the
  // first attempt.
  auto client = std::unique_ptr<AprsIsClient>(new AprsIsClient{
      .loop = loop,
      .console = console,
      .login = std::move(login),
      .up = metric(metrics, "framescout_igate_up",
                   "1 while logged in to APRS-IS with a verified passcode", MetricType::GAUGE),
      .logged_in = logged_in});
  attempt(*client);
  return client;
}

bool aprs_is_send(AprsIsClient& client, std::string_view line) {
  if (client.state != AprsIsState::VERIFIED) return false;
  // With 16300 bytes waiting, a line of 84 still fits and one of 85 is dropped. Lines are taken
  // whole or not at all, so the server never gets a cut one from here.
  if (client.to_server.size() + line.size() > APRS_IS_SEND_LIMIT) {
    if (!client.full_said)
      say(client, "dropped: send queue full (" + std::to_string(client.to_server.size()) +
                      " bytes waiting); further drops are counted until it drains");
    client.full_said = true;
    return false;
  }
  queue_bytes(client, line);
  return true;
}

std::expected<std::string, std::string> read_igate_passcode(const std::optional<std::string>& file,
                                                            const char* credentials_directory) {
  const std::optional<std::string> found =
      secret_path(file, credentials_directory, "igate-passcode");
  if (!found) {
    return std::unexpected(
        std::string("--igate needs a passcode: give --igate-passcode-file FILE, or the credential "
                    "igate-passcode (LoadCredential=)"));
  }
  const std::string& path = *found;
  const auto line = read_secret_line(path);
  // An empty file is let through as an empty passcode, so that it gets the message below about
  // what the file should hold.
  if (!line && line.error().kind != SecretFaultKind::EMPTY)
    return std::unexpected(unreadable_secret_text("iGate passcode", path, line.error()));
  const std::string passcode = line.value_or(std::string());
  // At most five digits keeps std::stoi within range, as 99999 fits an int; signs and spaces are
  // refused too. The number check then turns away 32768 and above.
  const bool digits =
      !passcode.empty() && passcode.size() <= 5 &&
      std::all_of(passcode.begin(), passcode.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (!digits || std::stoi(passcode) > 32767)
    return std::unexpected("the iGate passcode file " + path +
                           " does not hold a passcode (a number from 0 to 32767 on its first "
                           "line)");
  // Returned as the text read, so leading zeros are kept.
  return passcode;
}
