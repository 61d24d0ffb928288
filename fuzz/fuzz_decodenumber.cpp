#include <cstdlib>

#include "clsproc/clsproc.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  LText text = in.Rest(32);
  int32_t value = 0;
  if (ClsDecodeNumber(text, value)) {
    // What a number converts to, written as a default text, converts back to itself.
    LSTRING<32> shown;
    ClsFormatDecimal(value, shown);
    int32_t again = 1;
    if (!ClsDecodeNumber(shown, again) || again != value) std::abort();
  }
  bool b = false;
  ClsBooleanWord(text, b);
  return 0;
}
