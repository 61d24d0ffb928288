// sysint.cpp - the library's return codes, the mapping of system codes, the started modules.
#include "syslib/sysint.h"

#include "strutils/asmutasm.h"
#include "syslib/sysctl.h"

namespace {
ModuleRecord* g_started = nullptr;
ModuleRecord g_self{nullptr, "SYSINT", 1};

// System codes from this one on are offset; those past the last share the offset itself.
constexpr uint16_t kFirstOffsetCode = 100;
constexpr uint16_t kLastOffsetCode = 9998;

bool SameName(LText a, LText b) {
  return a.count == b.count && CompareBytes(a.chars, b.chars, static_cast<uint16_t>(a.count)) == 1;
}
}  // namespace

void MapOsRc(uint16_t osRc, uint16_t& rc) {
  if (osRc < kFirstOffsetCode) rc = osRc;
  else if (osRc <= kLastOffsetCode) rc = static_cast<uint16_t>(osRc + RC_OS_OFFSET);
  else rc = RC_OS_OFFSET;
}

void SetRc(uint16_t osRc, uint16_t& rc) {
  if (osRc != 0) MapOsRc(osRc, rc);
  else rc = 0;
}

bool SysRegisterModule(ModuleRecord& module, uint16_t expected) {
  if (expected != module.version) {
    LSTRING<127> detail;
    StrAssign("Unit Version Number Mismatch: version ", detail);
    StrAppendDecimal(detail, expected);
    StrAppend(detail, " requested, version ");
    StrAppendDecimal(detail, module.version);
    StrAppend(detail, " present");
    ModuleError(module, 0, detail);
  }
  for (const ModuleRecord* m = g_started; m != nullptr; m = m->next)
    if (SameName(m->name, module.name)) return false;
  // Registered before anything else, so that a module started again while its own
  // start-up runs (modules that start each other) returns at once.
  module.next = g_started;
  g_started = &module;
  return true;
}

const ModuleRecord* SysStartedModules() { return g_started; }

void ModuleError(const ModuleRecord& module, int16_t errNo, LText detail, int16_t rc) {
  ProgramError(module.name, detail, errNo, rc);
}

void SysIntStart(uint16_t version) { SysRegisterModule(g_self, version); }
