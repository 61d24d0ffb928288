#include <cstdlib>

#include "fuzz/fuzz_common.h"

namespace {
bool PlainPattern(LText p) {
  for (int16_t i = 0; i < p.count; ++i) {
    char c = p.chars[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '|' || c == '_' || c == '-'))
      return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  LText pattern = in.Take(255);
  LText text = in.Rest(255);
  MatchKeyword(pattern, text);
  LSTRING<255> stripped;
  StripKeywordMarks(pattern, stripped);
  // A pattern of capitals, digits, marks and separators accepts its own full keyword, in
  // lower case too.
  if (PlainPattern(pattern) && stripped.len > 0) {
    if (!MatchKeyword(pattern, stripped)) std::abort();
    StrLower(stripped.chars, stripped.len);
    if (!MatchKeyword(pattern, stripped)) std::abort();
  }
  return 0;
}
