#include "wire/kiss_deframe.h"

#include <cstdio>

namespace {

// Unescaped value of the byte after a FESC, or -1 when it is no escape.
int unescape(uint8_t b) {
  if (b == TFEND) return FEND;
  if (b == TFESC) return FESC;
  return -1;
}

std::string bad_escape(uint8_t b) {
  char text[48];
  std::snprintf(text, sizeof text, "bad KISS escape: FESC followed by 0x%02X", b);
  return text;
}

// Takes the command byte `command`: a data frame of a chosen port is
// collected, anything else skipped.
KissState after_command(KissDeframer& d, uint8_t command) {
  const uint8_t port = command >> 4;
  if ((command & 0x0F) != 0 || ((d.ports >> port) & 1) == 0) return KissState::Skipping;
  d.port = port;
  return KissState::Data;
}

// Gives up the frame in progress, reports why and skips the rest of it.
void drop(KissDeframer& d, const KissFrameSink& on_frame, std::string why) {
  d.frame.clear();
  d.state = KissState::Skipping;
  on_frame(std::unexpected(std::move(why)));
}

// Adds one unescaped byte to the frame in progress.
void append(KissDeframer& d, uint8_t b, const KissFrameSink& on_frame) {
  if (d.frame.size() == KISS_MAX_FRAME) {
    drop(d, on_frame, "KISS frame longer than 4096 bytes");
    return;
  }
  d.frame.push_back(b);
  d.state = KissState::Data;
}

void on_command_byte(KissDeframer& d, uint8_t b) {
  if (b == FEND) return;  // an empty frame, or FENDs sent as fill
  if (b == FESC) {
    // The command byte itself may come escaped (port 12 or 13).
    d.escaped_command = true;
    d.state = KissState::Escape;
    return;
  }
  d.state = after_command(d, b);
}

void on_data_byte(KissDeframer& d, uint8_t b, const KissFrameSink& on_frame) {
  if (b == FEND) {
    if (!d.frame.empty()) on_frame(std::span<const uint8_t>(d.frame));
    d.frame.clear();
    d.state = KissState::Command;
  } else if (b == FESC) {
    d.state = KissState::Escape;
  } else {
    append(d, b, on_frame);
  }
}

void on_escaped_byte(KissDeframer& d, uint8_t b, const KissFrameSink& on_frame) {
  const int value = unescape(b);
  const bool command = d.escaped_command;
  d.escaped_command = false;
  if (value >= 0) {
    if (command) {
      d.state = after_command(d, static_cast<uint8_t>(value));
    } else {
      append(d, static_cast<uint8_t>(value), on_frame);
    }
    return;
  }
  // A FEND right after the FESC still ends the frame.
  if (!command) {
    drop(d, on_frame,
         b == FEND ? std::string("bad KISS escape: FESC at the end of a frame") : bad_escape(b));
  }
  d.state = b == FEND ? KissState::Command : KissState::Skipping;
}

}  // namespace

uint16_t kiss_port_set(std::span<const uint8_t> ports) {
  uint16_t set = 0;
  for (const uint8_t port : ports)
    if (port < 16) set = static_cast<uint16_t>(set | (1u << port));
  return set;
}

void kiss_deframe(KissDeframer& d, std::span<const uint8_t> bytes, const KissFrameSink& on_frame) {
  for (const uint8_t b : bytes) {
    switch (d.state) {
      case KissState::Hunting:
      case KissState::Skipping:
        if (b == FEND) d.state = KissState::Command;
        break;
      case KissState::Command:
        on_command_byte(d, b);
        break;
      case KissState::Data:
        on_data_byte(d, b, on_frame);
        break;
      case KissState::Escape:
        on_escaped_byte(d, b, on_frame);
        break;
    }
  }
}
