/*
 * Builds the Sources that read a KISS TNC, over TCP or on a serial line. The two differ in how
 * they open and start, and kiss_source gives both the same take and reset. Each read goes through
 * kiss_take, which hands records to on_record and errors to on_error, and from there frames go on
 * to handle_frame. All of this works on one shared KissState, of which reset replaces only the
 * connection.
 */
#include "inputs/kiss_source.h"

#include <memory>

#include "common/clock.h"
#include "common/console.h"
#include "common/tcp_keepalive.h"
#include "inputs/serial.h"
#include "station/run_metrics.h"

namespace {

constexpr std::string_view READY_LINE = "Connected to KISS TNC. Waiting for frames...";

// What a KISS source of either kind keeps: the connection, and the sinks it
// hands frames and errors to, made once.
struct KissState {
  RunContext run;
  FramePath path;
  KissConnection connection;
  KissRecordSink on_record;
  KissErrorSink on_error;
  // Set by take before it decodes and read by on_record during that same call.
  int64_t read_at_us = 0;  ///< when the read being taken was taken, in microseconds
};

// Counts the bytes of a line that sent no frame yet and warns once at
// BAUD_CHECK_BYTES: a line read at the wrong rate gives bytes, never frames.
void check_baud(const RunContext& run, KissConnection& connection, std::size_t bytes) {
  // Once a frame has come or the limit is reached, counting stops for this connection, which is
  // what keeps the warning to one.
  if (connection.framed || connection.bytes_unframed >= BAUD_CHECK_BYTES) return;
  connection.bytes_unframed += bytes;
  // If the count stood 10 bytes below the limit, a read of 30 takes it 20 past. The warning gives
  // that real total, and the next call returns at the first test.
  if (connection.bytes_unframed < BAUD_CHECK_BYTES) return;
  err_line(run.console,
           "Warning: " + *run.cli.serial + " sent " + std::to_string(connection.bytes_unframed) +
               " bytes but no KISS frame for " + channels_text(run.cli.channels, "port") +
               ": check --baud (the line is read at " + std::to_string(run.cli.baud) + " baud)");
}

// The source's reading and forgetting, the same over TCP and on a line.
Source kiss_source(const RunContext& run, const FramePath& path, Source source) {
  auto state = std::make_shared<KissState>(KissState{.run = run, .path = path});
  // The state owns on_record, so a shared pointer captured there would make the state own itself
  // and never be freed. The plain pointer is enough, as take and reset keep the state alive.
  KissState* s = state.get();
  // Prepares the stream for the first connection; reset does the same for later ones.
  s->connection.stream = kiss_stream(run.cli.channels);
  s->on_record = [s](std::span<const uint8_t> raw, const AgwpeFrame& frame,
                     std::span<const uint8_t> ax25) {
    // Take calls check_baud after decoding, so a read that brings the first frame is no longer
    // counted towards the warning.
    s->connection.framed = true;
    handle_frame(raw, frame, s->read_at_us, s->path, s->connection.scratch, ax25);
  };
  // The counter is looked up once and kept by address, so the metrics and the console must outlive
  // the Source.
  s->on_error = [&console = run.console,
                 errors = &parse_errors_metric(run.metrics)](std::string_view why) {
    ++*errors;
    err_line(console, "Parsing error: " + std::string(why));
  };
  source.take = [state](std::span<const uint8_t> bytes) {
    KissState& k = *state;
    // Every frame of one read was heard at the read's time.
    k.read_at_us = unix_micros_now();
    // The time of day comes from the same instant as read_at_us, so a record's printed time and
    // its frame's timestamp agree on the second.
    kiss_take(k.connection.stream, bytes,
              time_of_day_at(k.path.clock, second_of_micros(k.read_at_us)), k.on_record,
              k.on_error);
    if (k.run.cli.serial) check_baud(k.run, k.connection, bytes.size());
    trim_frame_path(k.connection.scratch);
    // A decoding error is counted and printed but does not end the connection, unlike lost framing
    // in an AGWPE stream. KISS marks frame boundaries with FEND bytes, so reading can pick up at
    // the next one.
    return true;
  };
  source.reset = [state] {
    // The fresh connection also clears framed and bytes_unframed, so a reopened line is checked
    // for its baud rate anew.
    state->connection = KissConnection{.stream = kiss_stream(state->run.cli.channels)};
  };
  return source;
}

}  // namespace

Source kiss_tcp_source(const RunContext& run, const FramePath& path,
                       const std::string& engine_address) {
  const Cli& cli = run.cli;
  Console& console = run.console;
  return kiss_source(run, path,
                     Source{
                         .opening_line = "Connecting to KISS TNC at " + engine_address,
                         .failure_prefix = "Failed to connect: ",
                         .closed_line = "Connection closed by server.",
                         .open = [&cli] { return open_tcp(cli.ip, cli.port); },
                         .start = [&console](int fd) -> std::expected<void, std::string> {
                           // A failure here returns before the ready line is printed.
                           if (auto kept = set_tcp_keepalive(fd, TCP_KEEPALIVE_TIMING); !kept)
                             return kept;
                           out_line(console, READY_LINE);
                           return {};
                         },
                     });
}

Source kiss_serial_source(const RunContext& run, const FramePath& path) {
  const Cli& cli = run.cli;
  Console& console = run.console;
  // The device must be set before this function is called, since the optional is dereferenced
  // unchecked.
  const std::string& device = *cli.serial;
  return kiss_source(run, path,
                     Source{
                         .opening_line = "Opening KISS TNC on " + device + " at " +
                                         std::to_string(cli.baud) + " baud",
                         .failure_prefix = "Failed to open " + device + ": ",
                         .closed_line = "Serial line closed.",
                         .open = [&cli]() -> std::expected<Opened, std::string> {
                           auto fd = open_serial(*cli.serial, cli.baud);
                           if (!fd) return std::unexpected(fd.error());
                           return Opened{.fd = std::move(*fd)};
                         },
                         .start = [&console](int) -> std::expected<void, std::string> {
                           // The descriptor goes unused because keep-alive is a socket option and
                           // a serial line has none.
                           out_line(console, READY_LINE);
                           return {};
                         },
                     });
}
