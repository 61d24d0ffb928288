// Fault injection for tests. In a build with KESTRAVO_FAULTS defined (test builds only, never
// the installed program), the environment variable KESTRAVO_FAULT="Service:N:code" makes the
// Nth call of that service fail with that code; KESTRAVO_FAULT_REPORT names a file that
// then says whether that call came ("reached") or not ("unreached"). Elsewhere FAULT_POINT
// is empty.
#pragma once

#include <cstdint>

namespace plat {
// True (with the code to return) when this call of the named service is to fail.
bool FaultHit(const char* service, uint16_t* code);
}  // namespace plat

#ifdef KESTRAVO_FAULTS
#define FAULT_POINT(service)                               \
  do {                                                     \
    uint16_t fault_code_;                                  \
    if (plat::FaultHit(service, &fault_code_)) return fault_code_; \
  } while (0)
#else
#define FAULT_POINT(service) \
  do {                       \
  } while (0)
#endif
