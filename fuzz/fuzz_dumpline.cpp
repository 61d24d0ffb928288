#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "hexutils/hexutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  int16_t cap = static_cast<int16_t>(in.Byte() % 127 + 1);
  bool grouping = in.Byte() & 1;
  int32_t available = static_cast<int32_t>(in.Byte()) - 8;
  uint8_t block[16] = {};
  for (uint8_t& b : block) b = in.Byte();
  struct {
    LSTRING<127> line;
    char guard = 'G';
  } out;
  LStrVar line(&out.line.len, out.line.chars, cap);
  FormatDumpLine(block, available, grouping, line);
  if (*line.len > cap || out.guard != 'G') std::abort();
  if (cap == 127 && !grouping && *line.len != 38 + (available < 0 ? 0 : available > 16 ? 16 : available) + 1)
    std::abort();  // the character column starts at a fixed place
  return 0;
}
