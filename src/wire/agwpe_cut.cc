/*
 * Walks a stream buffer frame by frame, handing each to the callback until the bytes run out or
 * parsing fails.
 */
#include "wire/agwpe_cut.h"

CutOutcome cut_frames(std::span<const uint8_t> bytes, AgwpeFrame& frame,
                      const FrameSink& on_frame) {
  CutOutcome outcome;
  while (outcome.used < bytes.size()) {
    std::span<const uint8_t> rest = bytes.subspan(outcome.used);
    auto consumed = parse_frame_into(rest, frame);
    if (consumed) {
      // `frame` is overwritten on the next turn, so a callback that keeps it must copy.
      on_frame(rest.first(*consumed), frame);
      outcome.used += *consumed;
    } else {
      // An incomplete frame is no loss: `lost` stays empty and `used` tells where to resume.
      if (consumed.error().kind == FrameErrorKind::MALFORMED) outcome.lost = consumed.error();
      break;
    }
  }
  return outcome;
}
