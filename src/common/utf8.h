#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The UTF-8 sequence that starts at p[0] of p[0..n) (n > 0, p[0] at least
/// 0x80): `length` counts the lead byte and the continuation bytes that fit
/// it, at least 1; `whole` says whether they make one valid character (not a
/// stray continuation byte, a cut-short sequence, an overlong form, a
/// surrogate or a value above U+10FFFF). When not whole, `length` is the
/// longest start that could still have been well formed, or 1.
struct Utf8Sequence {
  std::size_t length = 1;
  bool whole = false;
};

namespace utf8_detail {

// How many continuation bytes `lead` needs, and the range the first of them
// must fall in (later ones are always 80..BF); none for a byte that cannot
// start a sequence.
struct LeadRule {
  std::size_t continuations;
  uint8_t second_low;
  uint8_t second_high;
};

inline LeadRule lead_rule(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace utf8_detail

/// Reads the sequence at the start of p[0..n) as described above. Inline:
/// the frame path and the JSON writer call it for every non-ASCII character.
inline Utf8Sequence utf8_sequence(const uint8_t* p, std::size_t n) {
  const utf8_detail::LeadRule rule = utf8_detail::lead_rule(p[0]);
  std::size_t taken = 0;
  while (taken < rule.continuations && 1 + taken < n) {
    const uint8_t low = taken == 0 ? rule.second_low : 0x80;
    const uint8_t high = taken == 0 ? rule.second_high : 0xBF;
    const uint8_t next = p[1 + taken];
    if (next < low || next > high) break;
    ++taken;
  }
  return {1 + taken, rule.continuations > 0 && taken == rule.continuations};
}

/// The code point of p[0..length), a whole sequence as utf8_sequence found it.
char32_t utf8_code_point(const uint8_t* p, std::size_t length);

/// Appends `cp` (at most U+1FFFFF) in UTF-8: one byte below U+0080, two
/// below U+0800, three below U+10000, else four.
void append_utf8(std::string& out, char32_t cp);

/// True when all of `text` is well-formed UTF-8 (ASCII included).
bool is_valid_utf8(std::string_view text);

/// The length of the longest start of `text` of at most `room` bytes that
/// does not end inside a UTF-8 sequence: the cut moves back over up to three
/// continuation bytes to the lead byte before them. Where no lead byte is
/// that close (the text is not UTF-8 there) the cut is at `room`.
inline std::size_t utf8_cut(std::string_view text, std::size_t room) {
  if (room >= text.size()) return text.size();
  const auto continuation = [&text](std::size_t i) {
    return (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80;
  };
  std::size_t cut = room;
  while (cut > 0 && room - cut < 3 && continuation(cut)) --cut;
  return continuation(cut) ? room : cut;
}
