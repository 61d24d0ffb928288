// Fault injection for tests. In a build with KESTRAVO_FAULTS defined (test builds only, never
// the installed program), the environment variable KESTRAVO_FAULT="Service:N:code" makes the
// Nth call of that service fail with that code, and "Service:N+:code" every call from the
// Nth on; KESTRAVO_FAULT_REPORT names a file that then says whether that call came
// ("reached") or not ("unreached"). FAULT_POINT("Service") at the top of a call is where it
// fails; FAULT_SWITCH("Name") is true when the setting names it (a behaviour that a test asks
// for, such as a kernel without a feature). Elsewhere FAULT_POINT is empty and FAULT_SWITCH
// false.
#pragma once

#include <cstdint>

#ifdef KESTRAVO_SHARED_OBJECT
#error "a source with fault points is compiled apart for the fault build: run CMake again"
#endif

#ifdef KESTRAVO_FAULTS
namespace plat {
// True (with the code to return) when this call of the named service is to fail.
bool FaultHit(const char* service, uint16_t* code);
}  // namespace plat

#define FAULT_POINT(service)                               \
  do {                                                     \
    uint16_t fault_code_;                                  \
    if (plat::FaultHit(service, &fault_code_)) return fault_code_; \
  } while (0)
#define FAULT_SWITCH(name) ([] { uint16_t unused_; return plat::FaultHit(name, &unused_); }())
#else
#define FAULT_POINT(service) \
  do {                       \
  } while (0)
#define FAULT_SWITCH(name) false
#endif
