/*
 * Joins the de-framer to the AX.25 decoder: each frame that kiss_deframe completes is decoded into
 * the stream's one record, turned into wire bytes and passed on before the next input byte is
 * looked at.
 */
#include "wire/kiss_stream.h"

#include <string>

#include "wire/ax25.h"

KissStream kiss_stream(std::span<const uint8_t> ports) {
  KissStream stream;
  stream.deframer.ports = kiss_port_set(ports);
  return stream;
}

void kiss_take(KissStream& stream, std::span<const uint8_t> bytes, std::string_view time_of_day,
               const KissRecordSink& on_record, const KissErrorSink& on_error) {
  struct Take {
    KissStream& stream;
    std::string_view time_of_day;
    const KissRecordSink& on_record;
    const KissErrorSink& on_error;
  } take{stream, time_of_day, on_record, on_error};
  // One reference captured: the sink fits in std::function's own storage, so
  // no read allocates.
  kiss_deframe(stream.deframer, bytes,
               [&take](const std::expected<std::span<const uint8_t>, std::string>& ax25) {
                 if (!ax25) {
                   take.on_error(ax25.error());
                   // Ends only this frame; kiss_deframe goes on with the remaining bytes.
                   return;
                 }
                 KissStream& s = take.stream;
                 auto decoded =
                     ax25_to_monitor_frame(*ax25, s.deframer.port, take.time_of_day, s.frame);
                 if (!decoded) {
                   take.on_error(decoded.error());
                   return;
                 }
                 // The record and the wire buffer are reused for the next frame, so on_record must
                 // copy what it wants to keep.
                 agwpe_wire_bytes(s.frame, s.wire);
                 take.on_record(s.wire, s.frame, *ax25);
               });
}
