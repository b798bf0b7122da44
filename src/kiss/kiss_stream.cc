#include "kiss/kiss_stream.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "kiss/ax25.h"

KissStream kiss_stream(uint8_t port) {
  KissStream stream;
  stream.deframer.port = port;
  return stream;
}

void kiss_take(KissStream& stream, std::span<const uint8_t> bytes, std::string_view time_of_day,
               const KissRecordSink& on_record, const KissErrorSink& on_error) {
  kiss_deframe(stream.deframer, bytes,
               [&](const std::expected<std::span<const uint8_t>, std::string>& ax25) {
                 if (!ax25) {
                   on_error(ax25.error());
                   return;
                 }
                 auto decoded =
                     ax25_to_monitor_frame(*ax25, stream.deframer.port, time_of_day, stream.frame);
                 if (!decoded) {
                   on_error(decoded.error());
                   return;
                 }
                 agwpe_wire_bytes(stream.frame, stream.wire);
                 on_record(stream.wire, stream.frame);
               });
}

std::expected<std::span<const uint8_t>, int> kiss_read(int fd, KissStream& stream) {
  for (;;) {
    ssize_t n = ::read(fd, stream.chunk.data(), stream.chunk.size());
    if (n >= 0) return std::span<const uint8_t>(stream.chunk).first(static_cast<std::size_t>(n));
    if (errno != EINTR) return std::unexpected(errno);
  }
}
