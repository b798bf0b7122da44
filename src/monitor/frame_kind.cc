#include "monitor/frame_kind.h"

std::size_t frame_kind(std::string_view frame_type, char data_kind) {
  if (frame_type.empty()) {
    if (data_kind == 'U') return FRAME_KIND_UI;
    return data_kind == 'I' ? FRAME_KIND_I : FRAME_KIND_S;
  }
  const std::string_view word = frame_type.substr(0, frame_type.find(' '));
  if (word == "UI") return FRAME_KIND_UI;
  if (word == "I") return FRAME_KIND_I;
  if (word == "RR" || word == "RNR" || word == "REJ" || word == "SREJ") return FRAME_KIND_S;
  return FRAME_KIND_U;
}
