/*
 * Walks a buffer front to back, parsing into one reused record, and leaves removing the used bytes
 * to the caller.
 */
#include "agwpe/cut.h"

std::size_t cut_frames(std::span<const uint8_t> bytes, AgwpeFrame& frame, const FrameSink& on_frame,
                       Console& console) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::span<const uint8_t> rest = bytes.subspan(start);
    auto consumed = parse_frame_into(rest, frame);
    if (consumed) {
      on_frame(rest.first(*consumed), frame);
      start += *consumed;
    } else if (consumed.error().kind == FrameErrorKind::INCOMPLETE) {
      // Whole frames of 41 and 36 bytes before this incomplete one give 77.
      break;
    } else {
      err_line(console, "Parsing error: " + consumed.error().message);
      start += 1;
    }
  }
  return start;
}
