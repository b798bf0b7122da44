#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

/// Frame delimiter, escape and the two escaped forms of the KISS protocol.
inline constexpr uint8_t FEND = 0xC0;
inline constexpr uint8_t FESC = 0xDB;
inline constexpr uint8_t TFEND = 0xDC;
inline constexpr uint8_t TFESC = 0xDD;
/// Most bytes of one de-framed frame (after the command byte); a longer one is
/// dropped.
inline constexpr std::size_t KISS_MAX_FRAME = 4096;

/// Where the de-framer is in the byte stream. It starts Hunting: bytes before
/// the first FEND (the middle of a frame, when the line was joined late) are
/// not a frame.
enum class KissState : uint8_t {
  Hunting,   ///< waiting for a FEND; everything else is skipped
  Command,   ///< after a FEND: the next byte is the command byte
  Data,      ///< inside a data frame of the chosen port
  Escape,    ///< after a FESC inside a data frame
  Skipping,  ///< inside a frame that is not taken; skipped up to the next FEND
};

/// The state of one KISS byte stream: what has been collected of the frame in
/// progress. Its memory never exceeds KISS_MAX_FRAME bytes.
struct KissDeframer {
  /// The KISS ports whose data frames are taken: bit n for port n.
  uint16_t ports = 1;
  /// The port of the frame in progress, and so of a frame being handed on.
  uint8_t port = 0;
  KissState state = KissState::Hunting;
  bool escaped_command = false;  ///< the command byte came escaped
  std::vector<uint8_t> frame;    ///< unescaped bytes of the frame in progress
};

/// Receives a complete data frame of a chosen port (without its command
/// byte; valid only during the call; its port is the de-framer's `port`), or
/// the reason a frame was dropped.
using KissFrameSink =
    std::function<void(const std::expected<std::span<const uint8_t>, std::string>& frame)>;

/// The port set of a de-framer that takes the data frames of each of
/// `ports` (0 to 15; others are ignored).
uint16_t kiss_port_set(std::span<const uint8_t> ports);

/// Feeds `bytes` from the stream into `deframer` and hands every frame they
/// complete to `on_frame`, in stream order. Only data frames (command nibble 0)
/// of `deframer.ports` are taken; other commands, other ports and empty frames
/// are skipped without a word. A bad escape or a frame over KISS_MAX_FRAME
/// bytes is reported once and the rest of it skipped; the stream resumes at
/// the next FEND.
void kiss_deframe(KissDeframer& deframer, std::span<const uint8_t> bytes,
                  const KissFrameSink& on_frame);
