// specfio.cpp - handle duplicates, pipes, inheritance, device control, the asynchronous read.
#include "syslib/specfio.h"

#include "platform/os2.h"
#include "syslib/sysint.h"

namespace {

ModuleRecord g_self{nullptr, "SPECFIO", 1};

// The bits of the handle state word that are written back as they were read.
constexpr uint16_t kKeptStateBits = 0x7F08;

// The memory at a far address given to device control: none for selector 0; false when the
// address lies in no segment.
bool DeviceArea(FarPtr at, void*& p) {
  p = at.sel == 0 ? nullptr : PlatResolve(at);
  return at.sel == 0 || p != nullptr;
}

}  // namespace

void SpecFioStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysIntStart(1);
}

void SpecDupHandle(uint16_t handle, uint16_t& newHandle, uint16_t& rc) {
  uint16_t h = HANDLE_ANY;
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
  if (!inherit) state |= HANDLE_NO_INHERIT;
  SetRc(DosSetFHandState(handle, state), rc);
}

void SpecDevIOCtl(uint16_t handle, uint16_t category, uint16_t function, FarPtr parameters,
                  FarPtr data, uint16_t& rc) {
  void* parms = nullptr;
  void* area = nullptr;
  if (!DeviceArea(parameters, parms) || !DeviceArea(data, area)) {
    rc = ERROR_INVALID_PARAMETER;
    return;
  }
  SetRc(DosDevIOCtl(area, parms, function, category, handle), rc);
}

void SpecAsyncTransfer(uint16_t handle, FarPtr buffer, uint16_t count, volatile uint32_t* semaphore,
                       uint16_t& transferred, uint16_t& errorCode, uint16_t& rc) {
  void* p = count == 0 ? nullptr : PlatResolveRange(buffer, count);
  if (p == nullptr && count != 0) {
    rc = ERROR_INVALID_PARAMETER;  // the count bytes at the address are not all in its segment
    return;
  }
  SetRc(DosCall150(handle, semaphore, &errorCode, p, count, &transferred), rc);
}
