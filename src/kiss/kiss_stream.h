#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "agwpe/frame.h"
#include "kiss/kiss_deframe.h"

/// Most bytes taken from a KISS stream by one read.
inline constexpr std::size_t KISS_READ_CHUNK = 1024;

/// Receives one decoded frame: the AGWPE wire bytes of the record (header,
/// then data, as an engine would have sent them) and the record itself; both
/// are valid only during the call.
using KissRecordSink = std::function<void(std::span<const uint8_t> raw, const AgwpeFrame& frame)>;

/// Everything one KISS connection (or one opening of a serial line) keeps: the
/// de-framer, the record every frame is decoded into, its wire bytes and the
/// read buffer. Its memory stays bounded whatever arrives; drop it when the
/// connection ends so nothing carries over into the next one.
struct KissStream {
  KissDeframer deframer;
  AgwpeFrame frame;
  std::vector<uint8_t> wire;
  std::array<uint8_t, KISS_READ_CHUNK> chunk{};
};

/// A fresh stream that takes the data frames of KISS port `port`.
KissStream kiss_stream(uint8_t port);

/// Receives the reason a frame was dropped (a bad escape, a frame too long,
/// not AX.25), for "Parsing error: {why}".
using KissErrorSink = std::function<void(std::string_view why)>;

/// De-frames `bytes` and decodes each data frame of the stream's port into
/// the monitor record an AGWPE engine sends for it (stamped with
/// `time_of_day`), handing each to `on_record` and each dropped frame's reason
/// to `on_error`, in stream order.
void kiss_take(KissStream& stream, std::span<const uint8_t> bytes, std::string_view time_of_day,
               const KissRecordSink& on_record, const KissErrorSink& on_error);

/// Reads once (at most KISS_READ_CHUNK bytes) from `fd` into the stream's read
/// buffer. Returns the bytes read (none at the end of the stream) or the error
/// number of a failed read; an interrupted read is retried. Never writes to
/// `fd`.
std::expected<std::span<const uint8_t>, int> kiss_read(int fd, KissStream& stream);
