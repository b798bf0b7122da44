#include "kiss/kiss_stream.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/clock.h"
#include "common/console.h"
#include "kiss/ax25.h"

KissStream kiss_stream(uint8_t port) {
  KissStream stream;
  stream.deframer.port = port;
  return stream;
}

void kiss_take(KissStream& stream, std::span<const uint8_t> bytes, std::string_view time_of_day,
               const KissRecordSink& on_record) {
  kiss_deframe(stream.deframer, bytes,
               [&](const std::expected<std::span<const uint8_t>, std::string>& ax25) {
                 if (!ax25) {
                   err_line("Parsing error: " + ax25.error());
                   return;
                 }
                 auto decoded =
                     ax25_to_monitor_frame(*ax25, stream.deframer.port, time_of_day, stream.frame);
                 if (!decoded) {
                   err_line("Parsing error: " + decoded.error());
                   return;
                 }
                 agwpe_wire_bytes(stream.frame, stream.wire);
                 on_record(stream.wire, stream.frame);
               });
}

std::expected<std::size_t, int> kiss_read(int fd, KissStream& stream,
                                          const KissRecordSink& on_record) {
  for (;;) {
    ssize_t n = ::read(fd, stream.chunk.data(), stream.chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    const auto got = static_cast<std::size_t>(n);
    if (got > 0) {
      kiss_take(stream, std::span<const uint8_t>(stream.chunk).first(got), local_time_of_day(),
                on_record);
    }
    return got;
  }
}
