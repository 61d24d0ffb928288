// asmutils.cpp - the start-up of the machine-level routines (ASMUTASM) and what they use.
#include "strutils/asmutils.h"

#include "syslib/sysctl.h"
#include "syslib/sysenv.h"
#include "syslib/sysint.h"

namespace {
ModuleRecord g_self{nullptr, "ASMUTILS", 1};
}

void AsmUtilsStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysEnvStart(1);
  SysCtlStart(1);
}
