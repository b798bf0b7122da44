#pragma once

#include <netdb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/event_loop.h"
#include "common/fd.h"
#include "common/metrics.h"
#include "common/reconnect.h"

/// Wait before the first new connection after one ended or failed; each
/// further failure doubles it up to APRS_IS_LONGEST_RETRY_MS.
inline constexpr int64_t APRS_IS_FIRST_RETRY_MS = 5000;
inline constexpr int64_t APRS_IS_LONGEST_RETRY_MS = 300000;
/// The client's reconnect rule, of the two waits above.
inline constexpr ReconnectPolicy APRS_IS_RECONNECT{.first_ms = APRS_IS_FIRST_RETRY_MS,
                                                   .max_ms = APRS_IS_LONGEST_RETRY_MS,
                                                   .growth = Growth::EXPONENTIAL};
/// A login that lasted this long brings the wait back to the first one.
inline constexpr int64_t APRS_IS_STEADY_LOGIN_MS = 300000;
/// How long the name lookup, and then the connect to each address, may take.
inline constexpr int64_t APRS_IS_CONNECT_TIMEOUT_MS = 10000;
/// Most bytes of one server line kept; the rest of a longer line is skipped.
inline constexpr std::size_t APRS_IS_SERVER_LINE_LIMIT = 512;
/// A server line longer than this ends the connection (a server that never
/// ends its line would otherwise hold it forever).
inline constexpr std::size_t APRS_IS_LINE_MAX = 16384;
/// Most bytes waiting for the server to take them; a line that does not fit
/// is dropped.
inline constexpr std::size_t APRS_IS_SEND_LIMIT = 16384;

/// Milliseconds without a byte from the server, on the loop's clock, after
/// which the connection is taken as dead.
inline constexpr int64_t APRS_IS_DEAD_MS = 120000;

/// Where and as whom to log in. The passcode is never printed.
struct AprsIsLogin {
  std::string host;
  uint16_t port = 0;
  std::string call;
  std::string passcode;
};

/// Where the connection is in its cycle.
enum class AprsIsState { WAITING, RESOLVING, CONNECTING, BANNER, LOGGING_IN, VERIFIED, REFUSED };

/// A name lookup under way; its address stays put until the lookup ends.
struct AprsIsLookup {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
  int64_t started_ms = 0;
};

/// One connection to APRS-IS on the run's loop, made again whenever it ends.
/// Its address must not change once started.
struct AprsIsClient {
  EventLoop& loop;
  Console& console;
  AprsIsLogin login;
  double& up;                         ///< 1 while logged in and verified
  bool& logged_in;                    ///< the same, for the parts that read the iGate's state
  LoopOwner owner = LoopOwner(loop);  ///< its watch and timers go with it
  /// Called each time a login is verified (may be empty).
  std::function<void()> on_login;
  AprsIsState state = AprsIsState::WAITING;
  std::unique_ptr<AprsIsLookup> lookup;
  /// Lookups given up on that the resolver has not finished yet.
  std::vector<std::unique_ptr<AprsIsLookup>> abandoned;
  std::vector<std::string> addresses;  ///< of the last lookup, tried in turn
  std::size_t next_address = 0;
  Fd fd;
  std::string address;  ///< the one connected to, for the lines
  uint64_t timer = 0;   ///< lookup poll, connect time-out or retry wait
  uint64_t quiet_timer = 0;
  int64_t last_heard_ms = 0;
  int64_t verified_at_ms = 0;
  Backoff backoff{.policy = APRS_IS_RECONNECT};
  std::string from_server;     ///< the server's line so far
  bool skipping = false;       ///< in a line too long to keep
  std::size_t line_bytes = 0;  ///< of the server's line so far, kept or skipped
  bool full_said = false;      ///< a line dropped for a full queue was said; silent until it drains
  std::string to_server;       ///< bytes the socket has not taken yet
  std::array<uint8_t, 1024> chunk{};
};

/// Makes the client and begins its first connection: look the host up
/// (every time, without holding the loop), try its addresses in turn, read
/// the banner, log in, and print each step; reconnect as the constants above
/// say. Sets framescout_igate_up in `metrics` and `logged_in`.
std::unique_ptr<AprsIsClient> start_aprs_is(EventLoop& loop, Console& console, Metrics& metrics,
                                            AprsIsLogin login, bool& logged_in);

/// Hands `line` (CR LF included) to the server when logged in and verified
/// and there is room; false when it is dropped.
bool aprs_is_send(AprsIsClient& client, std::string_view line);

/// The passcode for logging in: the first line of `file`, or, without one,
/// of `{credentials_directory}/igate-passcode` (systemd's LoadCredential=); a
/// number 0..32767. The error says which file and what is wrong, never the
/// file's content.
std::expected<std::string, std::string> read_igate_passcode(const std::optional<std::string>& file,
                                                            const char* credentials_directory);
