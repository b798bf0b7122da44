#pragma once

#include <string>
#include <string_view>

/// Returns `text` (UTF-8) with every character that could drive the operator's
/// terminal or make a line read differently from what was received replaced
/// by U+FFFD: the C0 controls, DEL, the C1 controls (U+0080 to U+009F), the
/// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
/// to U+2069) and the invisible format characters U+200B to U+200D, U+2060
/// and U+FEFF. Everything else, invalid UTF-8 included, is kept as it is.
std::string terminal_safe(std::string_view text);

/// Appends terminal_safe of `text` to `out`.
void append_terminal_safe(std::string& out, std::string_view text);
