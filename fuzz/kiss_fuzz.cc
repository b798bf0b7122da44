// The byte stream from a KISS TNC: arbitrary bytes, de-framed and each data
// frame decoded into the monitor record, as the KISS link does. Checked: the
// stream gives the same frames and errors whether it arrives in one piece or
// in reads of a chosen size; no frame is longer than the limit and the
// de-framer's memory stays bounded; every decoded record is well formed (the
// port's text at the start, a NUL at the end, call-sign fields that end
// within their ten bytes, the data kind I, U or S) and its wire bytes cut back
// into the same record.
//
// Input layout: one byte (low nibble: the KISS port; high nibble: the read
// size), then the stream.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "wire/agwpe_frame.h"
#include "wire/ax25.h"
#include "wire/kiss_deframe.h"

namespace {

constexpr std::size_t READ_SIZES[] = {1024, 1,   2,   3,   7,    15,   16,   17,
                                      64,   100, 255, 256, 4095, 4096, 4097, 65536};

void check(bool ok) {
  if (!ok) std::abort();
}

void check_record(const AgwpeFrame& frame, uint8_t port) {
  const std::string start = " " + std::to_string(port + 1) + ":Fm ";
  const auto& data = frame.data;
  check(data.size() > start.size() && std::equal(start.begin(), start.end(), data.begin()));
  check(data.back() == 0);
  check(frame.data_len == static_cast<int32_t>(data.size()));
  check(frame.channel == port);
  check(frame.data_kind == 'I' || frame.data_kind == 'U' || frame.data_kind == 'S');
  check(frame.call_from[9] == 0 && frame.call_to[9] == 0);
  std::vector<uint8_t> wire;
  agwpe_wire_bytes(frame, wire);
  auto cut = parse_frame(wire);
  check(cut.has_value() && cut->consumed == wire.size());
  check(cut->frame.data == data && cut->frame.call_from == frame.call_from &&
        cut->frame.call_to == frame.call_to && cut->frame.data_kind == frame.data_kind);
}

// Every frame and error of `stream` read `read_size` bytes at a time; frames
// are decoded and checked on the way.
std::vector<std::string> run(std::span<const uint8_t> stream, uint8_t port, std::size_t read_size) {
  KissDeframer deframer;
  deframer.port = port;
  AgwpeFrame frame;
  std::vector<std::string> events;
  const KissFrameSink sink = [&](const std::expected<std::span<const uint8_t>, std::string>& f) {
    if (!f) {
      events.push_back("error " + f.error());
      return;
    }
    check(!f->empty() && f->size() <= KISS_MAX_FRAME);
    events.emplace_back(f->begin(), f->end());
    if (auto decoded = ax25_to_monitor_frame(*f, port, "12:34:56", frame)) {
      check_record(frame, port);
    } else {
      check(!decoded.error().empty());
    }
  };
  for (std::size_t at = 0; at < stream.size(); at += read_size) {
    kiss_deframe(deframer, stream.subspan(at, std::min(read_size, stream.size() - at)), sink);
    check(deframer.frame.size() <= KISS_MAX_FRAME);
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto port = static_cast<uint8_t>(data[0] & 0x0F);
  const std::size_t read_size = READ_SIZES[data[0] >> 4];
  const std::span<const uint8_t> stream(data + 1, size - 1);
  check(run(stream, port, stream.size() + 1) == run(stream, port, read_size));
  return 0;
}
