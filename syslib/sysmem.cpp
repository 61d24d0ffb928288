// sysmem.cpp - segments, huge blocks and the program heap by return code.
#include "syslib/sysmem.h"

#include <cstdlib>

#include "platform/os2.h"
#include "syslib/sysctl.h"
#include "syslib/sysint.h"

namespace {

// Puts the system's segment calls and the C++ heap behind library return codes. A size is
// range-checked first where the call takes a signed one, the system's answer then goes through
// SetRc, and a selector, block or size is handed back only on success. Frees of segments and the
// free-memory query have no rc, so a refusal ends in FailFree, which does not return.
ModuleRecord g_self{nullptr, "SYSMEM", 1};

// A free, or the free-memory query, that the system refused.
[[noreturn]] void FailFree(uint16_t osRc) {
  uint16_t rc;
  MapOsRc(osRc, rc);
  // The largest mapped code is 9998 + 20000 = 29998, so it keeps its value as an int16_t.
  ModuleError(g_self, 0, "FATAL ERROR DURING MEMORY ALLOCATION/DEALLOCATION", static_cast<int16_t>(rc));
}

}  // namespace

void SysMemStart(uint16_t version) {
  // False on a repeated start, which also ends the recursion when modules start each other.
  if (!SysRegisterModule(g_self, version)) return;
  SysCtlStart(1);
  SysIntStart(1);
}

void MemAllocSeg(int32_t size, uint16_t& selector, uint16_t& rc) {
  if (size < 1 || size > int32_t{SEGMENT_SIZE}) {
    rc = RC_BAD_MEM_SIZE;
    return;
  }
  uint16_t sel = 0;
  // A size of 65536 wraps to 0 here, which the system call takes as a full 64 KiB segment.
  uint16_t os = DosAllocSeg(static_cast<uint16_t>(size), &sel, 0);
  SetRc(os, rc);
  if (os == 0) selector = sel;
}

void MemReallocSeg(uint16_t selector, int32_t size, uint16_t& rc) {
  if (size < 1 || size > int32_t{SEGMENT_SIZE}) {
    rc = RC_BAD_MEM_SIZE;
    return;
  }
  SetRc(DosReallocSeg(static_cast<uint16_t>(size), selector), rc);
}

void MemFreeSeg(uint16_t selector) {
  uint16_t os = DosFreeSeg(selector);
  if (os != 0) FailFree(os);
}

void MemAllocHuge(int32_t size, uint16_t maxSegments, uint16_t& selector, uint16_t& rc) {
  if (size < 1) {
    rc = RC_BAD_MEM_SIZE;
    return;
  }
  uint16_t sel = 0;
  auto u = static_cast<uint32_t>(size);
  // For example, 0x28000 bytes go out as 2 whole segments and a partial one of 0x8000.
  uint16_t os = DosAllocHuge(static_cast<uint16_t>(u >> 16), static_cast<uint16_t>(u), &sel,
                             maxSegments, 0);
  SetRc(os, rc);
  if (os == 0) selector = sel;
}

void MemReallocHuge(uint16_t selector, int32_t size, uint16_t& rc) {
  if (size < 1) {
    rc = RC_BAD_MEM_SIZE;
    return;
  }
  auto u = static_cast<uint32_t>(size);
  SetRc(DosReallocHuge(static_cast<uint16_t>(u >> 16), static_cast<uint16_t>(u), selector), rc);
}

void MemFreeHuge(uint16_t selector) { MemFreeSeg(selector); }

void MemHeapAlloc(uint16_t size, void*& block, uint16_t& rc) {
  // The C++ heap has no invalid results that would mean a damaged heap: a null result is
  // the only failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    rc = RC_HEAP_FULL;
    return;
  }
  block = p;
  rc = 0;
}

void MemHeapFree(void* block) { std::free(block); }

void MemAvailable(uint32_t& size) {
  uint32_t bytes = 0;
  uint16_t os = DosMemAvail(&bytes);
  if (os != 0) FailFree(os);
  size = bytes;
}
