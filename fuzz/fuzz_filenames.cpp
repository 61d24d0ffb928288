#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "syslib/sysfned.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  LText a = in.Take(64);
  LText b = in.Rest(64);
  MatchWildcard(a, b);
  LSTRING<64> name;
  StrAssign(a, name);
  AddDefaultExtension(name, b);
  LSTRING<32> dir, last, ext;
  uint16_t rc = 0;
  SplitPath(a, dir, last, rc);
  LSTRING<40> joined;
  MakePath(a, b, joined, rc);
  StrAssign(b, name);
  RemoveExtension(name);
  GetExtension(b, ext);
  if (name.len > 64 || ext.len > 32 || joined.len > 40) std::abort();
  return 0;
}
