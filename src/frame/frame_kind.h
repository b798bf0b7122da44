#pragma once

#include <cstddef>
#include <string_view>

/// The kinds of AX.25 frame told apart in counts, by name.
inline constexpr std::string_view FRAME_KINDS[] = {"UI", "I", "S", "U"};
inline constexpr std::size_t FRAME_KIND_UI = 0;
inline constexpr std::size_t FRAME_KIND_I = 1;
inline constexpr std::size_t FRAME_KIND_S = 2;
inline constexpr std::size_t FRAME_KIND_U = 3;

/// The kind (an index into FRAME_KINDS) of a frame whose monitor header
/// names `frame_type` ("UI", "I R1 S2", "RR R3", "SABM"...). Without a type,
/// the record's AGWPE `data_kind` decides: 'U' is UI, 'I' is I, anything
/// else S.
std::size_t frame_kind(std::string_view frame_type, char data_kind);
