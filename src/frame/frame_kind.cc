/*
 * Sorts a frame by the first word of its type, or by the record's data kind when the type is
 * empty; named types not listed fall through to U.
 */
#include "frame/frame_kind.h"

std::size_t frame_kind(std::string_view frame_type, char data_kind) {
  if (frame_type.empty()) {
    if (data_kind == 'U') return FRAME_KIND_UI;
    return data_kind == 'I' ? FRAME_KIND_I : FRAME_KIND_S;
  }
  // The first word compared in place: this runs for every frame.
  const auto first_word_is = [frame_type](std::string_view word) {
    // The size test must precede the index, which would otherwise read past the end.
    return frame_type.starts_with(word) &&
           (frame_type.size() == word.size() || frame_type[word.size()] == ' ');
  };
  if (first_word_is("UI")) return FRAME_KIND_UI;
  if (first_word_is("I")) return FRAME_KIND_I;
  if (first_word_is("RR") || first_word_is("RNR") || first_word_is("REJ") || first_word_is("SREJ"))
    return FRAME_KIND_S;
  return FRAME_KIND_U;
}
