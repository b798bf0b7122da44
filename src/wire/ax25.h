#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/agwpe_frame.h"

/// Fewest bytes of an AX.25 frame: two addresses and a control byte.
inline constexpr std::size_t AX25_MIN_FRAME = 15;
/// Most addresses of an AX.25 frame: destination, source and eight digipeaters.
inline constexpr std::size_t AX25_MAX_ADDRESSES = 10;

/// Turns the AX.25 frame `ax25` (addresses, control, pid, information; no
/// checksum) heard on KISS port `channel` into the monitor record an AGWPE engine
/// sends for it: data kind 'I', 'U' (UI) or 'S' (every other kind), call_from
/// and call_to as CALL-SSID (no "-0"), pid and the other header fields 0, and
/// as data the monitor text " {channel+1}:Fm {src} To {dst}[ Via {digis}]
/// <{description}>[{time_of_day}]\r", then the information bytes and "\r" when
/// there are any, then one NUL. The information is kept whole, NUL bytes
/// included. `frame`'s data keeps its memory from one frame to the next. A
/// frame that is not AX.25 gives the reason and leaves `frame` unspecified.
std::expected<void, std::string> ax25_to_monitor_frame(std::span<const uint8_t> ax25,
                                                       uint8_t channel,
                                                       std::string_view time_of_day,
                                                       AgwpeFrame& frame);

/// The TNC2 path of the AX.25 frame `ax25` (no checksum, address bits as
/// received): the destination, then each digipeater after a comma, every
/// call as CALL-SSID (no "-0"), and "*" after the last digipeater whose
/// has-been-repeated (H) bit is set, as a TNC2 line writes it:
/// "APRS,WIDE1-1*,WIDE2-1". The calls are the address bytes shifted down
/// (7-bit, not checked for printability). Empty when the frame has no valid
/// address field.
std::string tnc2_path(std::span<const uint8_t> ax25);

/// tnc2_path and last_repeater of `ax25` at once, written into `path` and
/// `via` (their memory reused); false, with both empty, when the frame has
/// no valid address field.
bool tnc2_path_into(std::span<const uint8_t> ax25, std::string& path, std::string& via);

/// Appends the addresses of `ax25` as a TNC2 line starts, the source, '>'
/// and tnc2_path ("N0CALL-9>APRS,WIDE1-1*,WIDE2-1"), to `out` without
/// allocating beyond it; the offset of the control byte. None, with nothing
/// appended, when the frame has no valid address field and control byte.
std::optional<std::size_t> append_tnc2_addresses(std::string& out, std::span<const uint8_t> ax25);

/// The addresses of an AX.25 frame in TNC2 form, and where its control byte
/// stands.
struct Ax25Addresses {
  std::string source;             ///< CALL-SSID, as in tnc2_path
  std::string destination;        ///< CALL-SSID
  std::vector<std::string> hops;  ///< each digipeater, "*" after the last repeated
  std::size_t control_at = 0;     ///< offset of the control byte
};

/// The addresses of the AX.25 frame `ax25` as tnc2_path writes them; none
/// when the frame has no valid address field and control byte.
std::optional<Ax25Addresses> ax25_addresses(std::span<const uint8_t> ax25);

/// The digipeater that last repeated the frame `ax25` (the last one whose H
/// bit is set), as CALL-SSID; empty when none has (the frame was heard
/// direct) or the frame has no valid address field.
std::string last_repeater(std::span<const uint8_t> ax25);

/// The bracketed description ax25_to_monitor_frame writes for the AX.25
/// frame `ax25` ("<UI pid=F0 Len=5 PF=0 >", "<I S1 R0 pid=0xF0 Len=3 P=1 >",
/// "<SABM P=1 >"...); empty when the frame has no valid address field and
/// control byte.
std::string ax25_description(std::span<const uint8_t> ax25);

/// The AGWPE wire bytes of `frame` (its 36-byte header, little-endian, then its
/// data) into `bytes`, replacing its contents.
void agwpe_wire_bytes(const AgwpeFrame& frame, std::vector<uint8_t>& bytes);
