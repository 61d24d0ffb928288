// The processors that our process may run on.
#include <sched.h>

#include "platform/internal.h"

uint16_t PlatCpuCount(uint16_t* count) {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return plat::LastError();
  int n = CPU_COUNT(&mask);
  *count = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
  return 0;
}
