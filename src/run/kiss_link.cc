/*
 * Runs the KISS link as a blocking loop: open the serial line or connect over TCP, read until the
 * stream ends or fails, wait, and start again. Each read is cut into records that go straight to
 * handle_frame, and console lines are flushed before anything that may block.
 */
#include "run/kiss_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/console.h"
#include "common/sys_error.h"
#include "common/tcp_keepalive.h"
#include "kiss/serial.h"
#include "run/link.h"

namespace {

// Reads the TNC's stream on `fd` until it ends or fails, then closes `fd`.
void read_tnc(int fd, bool serial, RunState& run) {
  Console& console = run.console;
  out_line(console, "Connected to KISS TNC. Waiting for frames...");
  // Made anew for each call, so half a frame or an unfinished line from the last connection cannot
  // run into the next one.
  KissConnection connection{.stream = kiss_stream(run.cli.channel)};
  const KissRecordSink on_record = [&](std::span<const uint8_t> raw, const AgwpeFrame& frame) {
    handle_frame(raw, frame, run, connection.path);
  };
  const KissErrorSink on_error = [&console](std::string_view why) {
    err_line(console, "Parsing error: " + std::string(why));
  };
  for (;;) {
    // Every line of the frames decoded so far goes out before the read waits.
    console_flush(console);
    auto bytes = kiss_read(fd, connection.stream);
    if (!bytes) {
      err_line(console, "Read error: " + sys_error_text(bytes.error()));
      break;
    }
    // An empty read is the end of the stream, not an error.
    if (bytes->empty()) {
      out_line(console, serial ? "Serial line closed." : "Connection closed by server.");
      break;
    }
    kiss_take(connection.stream, *bytes, local_time_of_day(run.clock), on_record, on_error);
    // Trimmed after all frames of a read are handled, since the buffers are reused from frame to
    // frame.
    trim_frame_path(connection.path);
  }
  // The connection's last lines go out before the TNC sees it closed.
  console_flush(console);
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> run_kiss_link(RunState& run, const std::string& engine_address) {
  Console& console = run.console;
  const Cli& cli = run.cli;
  for (;;) {
    if (cli.serial) {
      const std::string& device = *cli.serial;
      out_line(console,
               "Opening KISS TNC on " + device + " at " + std::to_string(cli.baud) + " baud");
      console_flush(console);
      if (auto fd = open_serial(device, cli.baud); !fd) {
        err_line(console, "Failed to open " + device + ": " + fd.error());
      } else {
        // Hands over the descriptor: read_tnc closes it on every way out of its loop.
        read_tnc(*fd, true, run);
      }
    } else {
      out_line(console, "Connecting to KISS TNC at " + engine_address);
      console_flush(console);
      if (auto fd = connect_engine(cli.ip, cli.port); !fd) {
        err_line(console, "Failed to connect: " + sys_error_text(fd.error()));
      } else {
        // Done before read_tnc takes the descriptor, so it is closed here on failure. This is the
        // only way out of the endless loop.
        if (auto kept = set_tcp_keepalive(*fd); !kept) {
          ::close(*fd);
          return kept;
        }
        read_tnc(*fd, false, run);
      }
    }
    // The connection's buffers were destroyed when read_tnc returned, so their memory can go back
    // now.
    give_back_memory();
    out_line(console,
             "Disconnected. Reconnecting in " + std::to_string(RECONNECT_DELAY_MS) + " ms...");
    // Otherwise the message would wait in the console until after the sleep.
    console_flush(console);
    sleep_ms(RECONNECT_DELAY_MS);
  }
}
