// What a pipe holds at most.
#include <fcntl.h>

#include "platform/internal.h"

uint16_t PlatPipeCapacity(uint16_t hf, uint32_t* bytes) {
  int n = plat::Retry([&] { return fcntl(hf, F_GETPIPE_SZ); });
  if (n < 0) return plat::LastError();
  *bytes = static_cast<uint32_t>(n);
  return 0;
}
