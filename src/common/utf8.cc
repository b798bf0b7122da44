#include "common/utf8.h"

namespace {

// How many continuation bytes `lead` needs, and the range the first of them
// must fall in (later ones are always 80..BF); none for a byte that cannot
// start a sequence.
struct LeadRule {
  std::size_t continuations;
  uint8_t second_low;
  uint8_t second_high;
};

LeadRule lead_rule(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Utf8Sequence utf8_sequence(const uint8_t* p, std::size_t n) {
  const LeadRule rule = lead_rule(p[0]);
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
