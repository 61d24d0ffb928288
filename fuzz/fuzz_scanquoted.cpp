#include <cstdlib>

#include "clsproc/clsproc.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  int16_t cap = static_cast<int16_t>(in.Byte() % 127 + 1);
  int16_t pos = static_cast<int16_t>(in.Byte() % 130);
  LSTRING<127> source;
  StrAssign(in.Rest(127), source);
  struct {
    LSTRING<127> dest;
    char guard = 'G';
  } out;
  LStrVar dest(&out.dest.len, out.dest.chars, cap);
  if (pos < 1) pos = 1;
  int16_t before = pos;
  if (ClsScanQuoted(source, pos, dest)) {
    if (*dest.len > cap || pos <= before || pos > source.len + 1) std::abort();
  }
  if (out.guard != 'G') std::abort();
  return 0;
}
