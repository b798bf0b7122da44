/*
 * Chooses by the debug flag between two callbacks, each appending text to the console's shared
 * pending string.
 */
#include "outputs/console_sink.h"

#include "frame/dump.h"
#include "frame/listing.h"

SinkSetup console_sink(const RunContext& run) {
  // Both callbacks keep this reference, so the console must outlive the returned sink.
  std::string& pending = run.console.pending;
  if (run.cli.debug) {
    return Sink{.outside = false,
                .on_record = [&pending](std::span<const uint8_t> raw, const AgwpeFrame& record,
                                        std::string_view time_of_day) {
                  append_frame_dump(raw, record, time_of_day, pending);
                }};
  }
  // with_channel is worked out once, here, and not per frame.
  return Sink{.outside = false,
              .on_frame = [&pending, with_channel = several_channels(run.cli)](const SinkFrame& f) {
                append_frame_report(f.frame, pending, with_channel);
              }};
}
