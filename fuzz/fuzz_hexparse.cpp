#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "hexutils/hexutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  int16_t cap = static_cast<int16_t>(in.Byte() % 255 + 1);
  LText text = in.Rest(255);
  struct {
    LSTRING<255> bytes;
    char guard = 'G';
  } out;
  LStrVar bytes(&out.bytes.len, out.bytes.chars, cap);
  if (ParseHexString(text, bytes) && *bytes.len > cap) std::abort();
  uint16_t w = 0;
  ParseHexWord(text, w);
  uint32_t l = 0;
  if (ParseHexLong(text, l)) {
    uint16_t w2 = 0;
    if (ParseHexWord(text, w2) && w2 != l) std::abort();  // both agree where both accept
  }
  if (out.guard != 'G') std::abort();
  return 0;
}
