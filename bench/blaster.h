#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "stream.h"

/// A listening TCP socket of the fake engine on 127.0.0.1.
struct BlasterSocket {
  int fd = -1;
  uint16_t port = 0;
};

/// Timing of one served connection.
struct BlastResult {
  double seconds = 0;  ///< from the monitor request to the client's close
  std::size_t bytes_sent = 0;
};

/// Opens a listening socket on 127.0.0.1 with a port chosen by the system.
std::expected<BlasterSocket, std::string> blaster_listen();

/// Serves one connection: waits (up to `accept_timeout_ms`) for a client and
/// its 36-byte monitor request, then sends the first `block_bytes` bytes of
/// the file `stream_fd` `repeats` times, as fast as the socket takes them
/// (with sendfile, so the stream never has to be in this process's memory),
/// shuts its sending side down and waits (up to `drain_timeout_ms`) for the
/// client to close the connection, which it does after it has read
/// everything. Returns the time from the request to that close. Without
/// `monitor_request` (a KISS client, which asks for nothing) the stream goes
/// as soon as the client is accepted, and the time counts from then.
std::expected<BlastResult, std::string> blast_one(const BlasterSocket& socket, int stream_fd,
                                                  std::size_t block_bytes, std::size_t repeats,
                                                  int accept_timeout_ms, int drain_timeout_ms,
                                                  bool monitor_request = true);
