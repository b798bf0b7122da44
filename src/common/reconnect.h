#pragma once

#include <cstdint>

/// How the wait between connection attempts grows after each failure.
enum class Growth {
  EXPONENTIAL,  ///< doubles
  LINEAR,       ///< grows by the first wait
};

/// The reconnect rule of one kind of connection: the first wait, the
/// longest, and how it grows in between. A first wait equal to the longest
/// gives a fixed wait.
struct ReconnectPolicy {
  int64_t first_ms = 0;
  int64_t max_ms = 0;
  Growth growth = Growth::EXPONENTIAL;
};

/// Where one connection is in its back-off: the wait the next failure gets.
struct Backoff {
  ReconnectPolicy policy;
  int64_t next_ms = policy.first_ms;
};

/// The wait before the next attempt, after which the wait grows by the
/// policy, never beyond its longest.
int64_t next_delay(Backoff& backoff);

/// Brings the wait back to the first: the connection succeeded, by the rule
/// of its user.
void reset_delay(Backoff& backoff);
