// emsgmgr.cpp - the error-message manager: the registered message routines, asked in turn.
#include "syslib/emsgmgr.h"

#include "strutils/asmutasm.h"
#include "strutils/asmutils.h"
#include "syslib/sysctl.h"
#include "syslib/sysemsg.h"
#include "syslib/sysint.h"

namespace {

// Keeps a table of message routines and asks them in order of registration until one reports the
// code as found, so an earlier routine wins over a later one. When none does, the lookup composes
// a fallback text itself.
ModuleRecord g_self{nullptr, "EMSGMGR", 1};

constexpr int kMaxRoutines = 16;
MessageRoutine g_routines[kMaxRoutines];
int g_count = 0;
MessageRoutine g_current = nullptr;

// Hands the caller's arguments unchanged to the routine being asked.
void AskCurrent(uint16_t rc, LStrVar msg, uint16_t& msgClass, bool& found) {
  ForwardCall(g_current, rc, msg, msgClass, found);
}

}  // namespace

void EmsgMgrStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysCtlStart(1);
  SysEmsgStart(1);
  AsmUtilsStart(1);
  StrUtilsStart(2);
}

void RegisterMessageRoutine(MessageRoutine routine) {
  // Searching before the full check lets a repeated registration succeed even with 16 entries.
  for (int i = 0; i < g_count; ++i)
    if (g_routines[i] == routine) return;
  if (g_count == kMaxRoutines) ModuleError(g_self, 1);
  g_routines[g_count++] = routine;
}

void GetErrorMessage(uint16_t rc, LStrVar msg, uint16_t& msgClass, bool& found) {
  for (int i = 0; i < g_count; ++i) {
    g_current = g_routines[i];
    AskCurrent(rc, msg, msgClass, found);
    if (found) return;
  }
  StrAssign("Unexpected internal error, RC = ", msg);
  // The cast makes codes from 0x8000 up negative: 65535 is shown as -1.
  StrAppendDecimal(msg, static_cast<int16_t>(rc));
  msgClass = MSG_SHOW_LOCATION;
  found = false;
}
