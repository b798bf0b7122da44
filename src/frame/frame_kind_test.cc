/*
 * Runs a table of header types and data kinds through frame_kind() and compares kind names, not
 * indexes.
 */
#include "frame/frame_kind.h"

#include <gtest/gtest.h>

#include <tuple>

TEST(FrameKind, ByHeaderTypeThenByDataKind) {
  // "UIX" guards the whole-word match, and "SABM" with 'S' shows that a type outranks the data
  // kind.
  const std::tuple<std::string_view, char, std::string_view> cases[] = {
      {"UI", 'U', "UI"}, {"I R1 S2", 'I', "I"}, {"I", 'I', "I"},    {"RR R3", 'S', "S"},
      {"RNR", 'S', "S"}, {"REJ R0", 'S', "S"},  {"SREJ", 'S', "S"}, {"SABM", 'S', "U"},
      {"UA", 'S', "U"},  {"DISC", 'S', "U"},    {"DM", 'S', "U"},   {"FRMR x", 'S', "U"},
      {"UIX", 'U', "U"}, {"", 'U', "UI"},       {"", 'I', "I"},     {"", 'S', "S"},
  };
  for (const auto& [type, data_kind, kind] : cases)
    EXPECT_EQ(FRAME_KINDS[frame_kind(type, data_kind)], kind) << type << " " << data_kind;
}
