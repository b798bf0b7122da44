#include "kiss/kiss_deframe.h"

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

}  // namespace

uint16_t kiss_port_set(std::span<const uint8_t> ports) {
  uint16_t set = 0;
  for (const uint8_t port : ports)
    if (port < 16) set = static_cast<uint16_t>(set | (1u << port));
  return set;
}

void kiss_deframe(KissDeframer& d, std::span<const uint8_t> bytes, const KissFrameSink& on_frame) {
  const auto drop = [&d, &on_frame](std::string why) {
    d.frame.clear();
    d.state = KissState::Skipping;
    on_frame(std::unexpected(std::move(why)));
  };
  for (const uint8_t b : bytes) {
    switch (d.state) {
      case KissState::Hunting:
      case KissState::Skipping:
        if (b == FEND) d.state = KissState::Command;
        break;
      case KissState::Command:
        if (b == FEND) break;  // an empty frame, or FENDs sent as fill
        if (b == FESC) {
          // The command byte itself may come escaped (port 12 or 13).
          d.escaped_command = true;
          d.state = KissState::Escape;
          break;
        }
        d.state = after_command(d, b);
        break;
      case KissState::Data:
        if (b == FEND) {
          if (!d.frame.empty()) on_frame(std::span<const uint8_t>(d.frame));
          d.frame.clear();
          d.state = KissState::Command;
        } else if (b == FESC) {
          d.state = KissState::Escape;
        } else if (d.frame.size() == KISS_MAX_FRAME) {
          drop("KISS frame longer than 4096 bytes");
        } else {
          d.frame.push_back(b);
        }
        break;
      case KissState::Escape: {
        const int value = unescape(b);
        const bool command = d.escaped_command;
        d.escaped_command = false;
        if (value < 0) {
          // A FEND right after the FESC still ends the frame.
          if (command) {
            d.state = b == FEND ? KissState::Command : KissState::Skipping;
          } else {
            drop(b == FEND ? std::string("bad KISS escape: FESC at the end of a frame")
                           : bad_escape(b));
            if (b == FEND) d.state = KissState::Command;
          }
        } else if (command) {
          d.state = after_command(d, static_cast<uint8_t>(value));
        } else if (d.frame.size() == KISS_MAX_FRAME) {
          drop("KISS frame longer than 4096 bytes");
        } else {
          d.frame.push_back(static_cast<uint8_t>(value));
          d.state = KissState::Data;
        }
        break;
      }
    }
  }
}
