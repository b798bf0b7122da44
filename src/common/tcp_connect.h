#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "common/fd.h"

/// A TCP connect begun without blocking: the socket, and whether the
/// connection is already made (otherwise it becomes writable when the
/// attempt ends, and tcp_connect_outcome tells how).
struct TcpConnect {
  Fd socket;
  bool connected = false;
};

/// Begins connecting a non-blocking socket to the address literal `ip`
/// (IPv4 or IPv6) and `port`. Returns the attempt, or the error number of a
/// connect that failed at once.
std::expected<TcpConnect, int> begin_tcp_connect(const std::string& ip, uint16_t port);

/// The outcome of the connect on `fd` once it became writable: 0 when
/// connected, else its error number.
int tcp_connect_outcome(int fd);
