/*
 * Builds the Source that reads an AGWPE engine over TCP. Its start callback sends the requests,
 * then take appends each read to the connection's buffer, cuts the complete records out and passes
 * them through on_frame to handle_frame. The callbacks share one Connection, which reset replaces
 * with a fresh one. Start has to run before the first take on a connection, because it decides
 * whether raw frames are paired.
 */
#include "inputs/agwpe_source.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "common/clock.h"
#include "common/console.h"
#include "common/sys_error.h"
#include "common/tcp_keepalive.h"
#include "common/write_all.h"
#include "station/run_metrics.h"
#include "wire/agwpe_cut.h"

namespace {

// Sends all of `bytes`, continuing partial writes and retrying interrupted ones.
std::expected<void, std::string> send_all(int fd, std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const WriteResult result = write_all(fd, text, WriteCall::SEND, WhenFull::STOP);
  if (result.error != 0) return std::unexpected(sys_error_text(result.error));
  // A short count without an error is a failure too, since nothing here keeps the unsent rest of a
  // request to send it later.
  if (result.written < text.size())
    return std::unexpected(std::string("the connection accepted no bytes"));
  return {};
}

// Gives back what only a burst needed.
void trim_connection(Connection& connection) {
  // The buffer shrinks only when what it still holds fits in KEPT_CAPACITY. Shrinking around a
  // larger remainder would copy it and still leave the capacity above the limit.
  if (connection.buffer.capacity() > KEPT_CAPACITY && connection.buffer.size() <= KEPT_CAPACITY)
    connection.buffer.shrink_to_fit();
  // Swapping with an empty vector gives the storage back, which clear() would not. The record's
  // data can go because its handler has already returned.
  if (connection.frame.data.capacity() > KEPT_CAPACITY)
    std::vector<uint8_t>().swap(connection.frame.data);
  trim_frame_path(connection.scratch);
}

// Appends one read to the connection's buffer and handles every frame it
// completes; false when the framing is lost.
bool take_bytes(const RunContext& run, Connection& connection, const FrameSink& on_frame,
                std::span<const uint8_t> bytes) {
  // Reads bytes[0], so a read handed to this function must not be empty. The value is kept for the
  // hint in lost_framing_line.
  if (!connection.first_byte) connection.first_byte = bytes[0];
  std::vector<uint8_t>& buffer = connection.buffer;
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  // Cut frames by offset and move the remainder forward once per read, not
  // once per frame.
  CutOutcome cut = cut_frames(buffer, connection.frame, on_frame);
  if (cut.lost) {
    // Nothing after this header can be cut reliably; a new connection
    // starts at a frame boundary.
    ++parse_errors_metric(run.metrics);
    err_line(run.console, lost_framing_line(*cut.lost, connection.first_byte));
    return false;
  }
  // With 100 bytes buffered and 80 used, the last 20 move to the front and the next read is
  // appended to them.
  if (cut.used > 0)
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(cut.used));
  // Runs after the erase, so that the size it tests is that of the remainder alone.
  trim_connection(connection);
  return true;
}

}  // namespace

std::string lost_framing_line(const FrameError& error, std::optional<uint8_t> first_byte) {
  std::string line = "Parsing error: " + frame_error_text(error);
  // An empty optional compares unequal to any byte, so a connection that sent nothing gets no
  // hint.
  if (first_byte == KISS_FEND) {
    line +=
        " (the connection began with a KISS FEND byte, 0xC0: this looks like a KISS port;"
        " use --kiss)";
  }
  return line;
}

Source agwpe_source(const RunContext& run, const FramePath& path, bool want_ax25,
                    const std::string& engine_address) {
  // Take and reset share ownership of the connection, while on_frame and start use only the plain
  // pointer c. Those two must not be called once the Source's callbacks are gone.
  auto connection = std::make_shared<Connection>();
  Connection* c = connection.get();
  auto on_frame =
      std::make_shared<FrameSink>([path, c](std::span<const uint8_t> raw, const AgwpeFrame& frame) {
        if (!c->raw_requested) {
          handle_frame(raw, frame, unix_micros_now(), path, c->scratch);
          return;
        }
        // Raw records go through the pairing as well, so this call comes before the test of the
        // kind. The test then keeps them from reaching handle_frame as frames of their own.
        const std::span<const uint8_t> ax25 = pair_raw(c->raw, frame);
        if (frame.data_kind != RAW_DATA_KIND)
          handle_frame(raw, frame, unix_micros_now(), path, c->scratch, ax25);
      });
  return Source{
      .opening_line = "Connecting to AGWPE server at " + engine_address,
      .failure_prefix = "Failed to connect: ",
      .closed_line = "Connection closed by server.",
      .open = [run] { return open_tcp(run.cli.ip, run.cli.port); },
      .start = [run, c, want_ax25](int fd) -> std::expected<void, std::string> {
        if (auto kept = set_tcp_keepalive(fd, TCP_KEEPALIVE_TIMING); !kept) return kept;
        // Both requests are toggles: each goes once per connection.
        if (auto sent = send_all(fd, monitor_request(run.cli.channels.front())); !sent) {
          return std::unexpected("Failed to send monitor command: " + sent.error());
        }
        if (want_ax25) {
          if (auto sent = send_all(fd, raw_request()); !sent)
            return std::unexpected("Failed to send raw frames request: " + sent.error());
          // Set only once the request was sent in full. Reset clears it with the rest of the
          // connection, and start sets it again on the next one.
          c->raw_requested = true;
        }
        out_line(run.console, "Sent monitor command on " + channels_text(run.cli.channels) +
                                  ". Waiting for frames...");
        return {};
      },
      .take =
          [run, connection, on_frame](std::span<const uint8_t> bytes) {
            return take_bytes(run, *connection, *on_frame, bytes);
          },
      .reset = [connection] { *connection = Connection{}; },
  };
}
