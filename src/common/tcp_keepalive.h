#pragma once

#include <expected>
#include <string>

/// Keep-alive timing of a TCP connection, in seconds (and probes).
struct KeepaliveTiming {
  int idle_s = 0;      ///< silence before the first probe
  int interval_s = 0;  ///< between unanswered probes
  int count = 0;       ///< unanswered probes that end the connection
};

/// The program's timing: a peer gone without a word is noticed after
/// idle_s + interval_s * count seconds, two minutes.
inline constexpr KeepaliveTiming TCP_KEEPALIVE_TIMING{.idle_s = 60, .interval_s = 10, .count = 6};

/// Switches TCP keep-alive on for the connected socket `fd` with `timing`,
/// and sets TCP_USER_TIMEOUT to the same total, so that data the peer never
/// acknowledges ends the connection in the same time. The connection then
/// fails with ETIMEDOUT. Returns the system error text of the first
/// setsockopt that fails.
std::expected<void, std::string> set_tcp_keepalive(int fd, const KeepaliveTiming& timing);
