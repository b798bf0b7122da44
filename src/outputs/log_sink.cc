/*
 * Turns heard frames into text lines collected in memory and appends them to a file in batches.
 * Each frame adds to the held text, which is written out before the loop sleeps and before a
 * reopen switches files. The callbacks share one LogFile owned by the returned Sink, and its
 * destructor writes what is still held.
 */
#include "outputs/log_sink.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/console.h"
#include "common/fd.h"
#include "common/sys_error.h"
#include "common/write_all.h"
#include "frame/log_line.h"

namespace {

constexpr int64_t MICROS_PER_MILLI = 1000;

/// The log file, its path and the lines not yet written to it.
struct LogFile {
  std::string path;
  Console& console;
  Fd fd;
  std::string held;
  bool failing = false;  ///< the last write out failed, and was warned of

  LogFile(std::string file_path, Console& run_console)
      : path(std::move(file_path)), console(run_console) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();
};

// Opens the file at its path for appending; the reason when it cannot be.
std::expected<void, std::string> open_log(LogFile& file) {
  fd_reset(file.fd, ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (file.fd.fd < 0) return std::unexpected(file.path + ": " + sys_error_text(errno));
  return {};
}

void write_out(LogFile& file) {
  if (file.held.empty() || file.fd.fd < 0) return;
  const WriteResult result = write_all(file.fd.fd, file.held, WriteCall::WRITE, WhenFull::WAIT);
  const bool failed = result.error != 0 || result.written != file.held.size();
  if (failed && !file.failing)
    err_line(file.console,
             "Warning: --log " + file.path + ": " +
                 (result.error != 0 ? sys_error_text(result.error) : std::string("write failed")));
  // Kept so that a run of failing writes warns once, while a write that succeeds arms the warning
  // again. The held lines are cleared even after a failure: they are lost rather than left to pile
  // up in memory.
  file.failing = failed;
  file.held.clear();
}

LogFile::~LogFile() {
  write_out(*this);
}

void reopen(LogFile& file) {
  write_out(file);
  // A failure on the old file must not silence the first warning about the new one.
  file.failing = false;
  if (auto opened = open_log(file); !opened)
    err_line(file.console,
             "Warning: --log: " + opened.error() + " (no lines written until the next SIGHUP)");
}

void log_frame(LogFile& file, const SinkFrame& f) {
  // After a failed reopen, frames are discarded here, not held for later.
  if (file.fd.fd < 0 || f.ax25.empty()) return;
  // The integer division cuts to the millisecond: 1500999 becomes 1500.
  append_log_line(file.held, f.at_us / MICROS_PER_MILLI, f.record.channel, f.ax25,
                  f.frame.frame_type);
}

}  // namespace

SinkSetup log_sink(const RunContext& run) {
  if (!run.cli.log) return std::nullopt;
  auto file = std::make_shared<LogFile>(*run.cli.log, run.console);
  if (auto opened = open_log(*file); !opened)
    return std::unexpected(SinkError("--log: " + opened.error(), 2));
  // The callbacks keep a plain reference; moving the shared_ptr into state leaves the LogFile at
  // its address and alive as long as the Sink holds it.
  LogFile& f = *file;
  return Sink{.needs_ax25 = true,
              .on_frame = [&f](const SinkFrame& frame) { log_frame(f, frame); },
              .before_sleep = [&f] { write_out(f); },
              .on_reopen = [&f] { reopen(f); },
              .state = std::move(file)};
}
