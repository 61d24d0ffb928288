#include "syslib/specfio.h"

#include "platform/os2.h"
#include "syslib/sysint.h"

namespace {

ModuleRecord g_self{nullptr, "SPECFIO", 1};

// DosDupHandle: the lowest free handle.
constexpr uint16_t kAnyHandle = 0xFFFF;

// The handle state word: the bits written back as they were read, and "not inherited".
constexpr uint16_t kKeptStateBits = 0x7F08;
constexpr uint16_t kNoInherit = 0x0080;

}  // namespace

void SpecFioStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysIntStart(1);
}

void SpecDupHandle(uint16_t handle, uint16_t& newHandle, uint16_t& rc) {
  uint16_t h = kAnyHandle;
  uint16_t os = DosDupHandle(handle, &h);
  SetRc(os, rc);
  if (os == 0) newHandle = h;
}

void SpecDupHandleTo(uint16_t source, uint16_t target, uint16_t& rc) {
  uint16_t h = target;
  SetRc(DosDupHandle(source, &h), rc);
}

void SpecMakePipe(uint16_t size, uint16_t& readHandle, uint16_t& writeHandle, uint16_t& rc) {
  SetRc(DosMakePipe(&readHandle, &writeHandle, size), rc);
}

void SpecSetInherit(uint16_t handle, bool inherit, uint16_t& rc) {
  uint16_t state = 0;
  uint16_t os = DosQFHandState(handle, &state);
  if (os != 0) {
    MapOsRc(os, rc);
    return;
  }
  state &= kKeptStateBits;
  if (!inherit) state |= kNoInherit;
  SetRc(DosSetFHandState(handle, state), rc);
}

void SpecDevIOCtl(uint16_t handle, uint16_t category, uint16_t function, void* parameters,
                  void* data, uint16_t& rc) {
  SetRc(DosDevIOCtl(data, parameters, function, category, handle), rc);
}

void SpecAsyncTransfer(uint16_t handle, void* buffer, uint16_t count, volatile uint32_t* semaphore,
                       uint16_t& transferred, uint16_t& errorCode, uint16_t& rc) {
  SetRc(DosCall150(handle, semaphore, &errorCode, buffer, count, &transferred), rc);
}
