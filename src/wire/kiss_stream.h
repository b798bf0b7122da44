#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "wire/agwpe_frame.h"
#include "wire/kiss_deframe.h"

/// Receives one decoded frame: the AGWPE wire bytes of the record (header,
/// then data, as an engine would have sent them), the record itself and the
/// AX.25 frame it was decoded from (no checksum); all are valid only during
/// the call.
using KissRecordSink = std::function<void(std::span<const uint8_t> raw, const AgwpeFrame& frame,
                                          std::span<const uint8_t> ax25)>;

/// Everything one KISS connection (or one opening of a serial line) keeps: the
/// de-framer, the record every frame is decoded into and its wire bytes. Its memory stays bounded
/// whatever arrives; drop it when the connection ends so nothing carries over into the next one.
struct KissStream {
  KissDeframer deframer;
  AgwpeFrame frame;
  std::vector<uint8_t> wire;
};

/// A fresh stream that takes the data frames of each of the KISS `ports`
/// (0 to 15).
KissStream kiss_stream(std::span<const uint8_t> ports);

/// Receives the reason a frame was dropped (a bad escape, a frame too long,
/// not AX.25), for "Parsing error: {why}".
using KissErrorSink = std::function<void(std::string_view why)>;

/// De-frames `bytes` and decodes each data frame of the stream's ports into
/// the monitor record an AGWPE engine sends for it (stamped with
/// `time_of_day`), handing each to `on_record` and each dropped frame's reason
/// to `on_error`, in stream order.
void kiss_take(KissStream& stream, std::span<const uint8_t> bytes, std::string_view time_of_day,
               const KissRecordSink& on_record, const KissErrorSink& on_error);
