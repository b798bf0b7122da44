#pragma once

#include <expected>
#include <string>

/// Keep-alive timing of a TCP connection, in seconds (and probes).
struct KeepaliveTiming {
  int idle_s = 0;      ///< silence before the first probe
  int interval_s = 0;  ///< between unanswered probes
  int count = 0;       ///< unanswered probes that end the connection
};

/// The timing set_tcp_keepalive uses: a peer gone without a word is noticed
/// after idle_s + interval_s * count seconds (two minutes in the program).
KeepaliveTiming tcp_keepalive_timing();

/// Switches TCP keep-alive on for the connected socket `fd` with
/// tcp_keepalive_timing(), and sets TCP_USER_TIMEOUT to the same total, so
/// that data the peer never acknowledges ends the connection in the same
/// time. The connection then fails with ETIMEDOUT. Returns the system error
/// text of the first setsockopt that fails.
std::expected<void, std::string> set_tcp_keepalive(int fd);
