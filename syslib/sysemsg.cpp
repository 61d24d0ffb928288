#include "syslib/sysemsg.h"

#include "syslib/emsgmgr.h"
#include "syslib/sysint.h"

namespace {

ModuleRecord g_self{nullptr, "SYSEMSG", 1};

struct Entry {
  uint16_t rc;
  LText text;
  uint16_t msgClass;
};

const Entry kTexts[] = {
    {2, "File not found", 2},
    {3, "Path not found", 2},
    {4, "Too many open files", 1},
    {5, "Access denied", 2},
    {7, "Memory control blocks destroyed", 1},
    {8, "Insufficient memory", 0},
    {15, "Invalid drive was specified", 2},
    {16, "Attempt to remove the current directory", 0},
    {19, "Diskette write-protected", 2},
    {20, "Unknown unit", 2},
    {32, "Sharing violation", 2},
    {33, "Lock violation", 2},
    {34, "Invalid disk change", 2},
    {3014, "file write error, probably disk full", 2},
    {3030, "Pascal heap full", 1},
};

bool FileIoCode(uint16_t rc) { return rc == 21 || rc == 23 || (rc >= 25 && rc <= 31); }

}  // namespace

void SysEmsgStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  EmsgMgrStart(1);
  StrUtilsStart(2);
  RegisterMessageRoutine(SystemErrorText);
}

void SystemErrorText(uint16_t rc, LStrVar msg, uint16_t& msgClass, bool& found) {
  msgClass = 1;
  LSTRING<127> text;
  uint16_t cls = 0;
  if (FileIoCode(rc)) {
    StrAssign("File i/o error, RC = ", text);
    StrAppendDecimal(text, static_cast<int16_t>(rc));
    cls = 2;
  } else {
    const Entry* hit = nullptr;
    for (const Entry& e : kTexts)
      if (e.rc == rc) hit = &e;
    if (hit == nullptr) {
      found = false;
      return;
    }
    StrAssign(hit->text, text);
    cls = hit->msgClass;
  }
  msgClass = cls;
  StrAssign(text, msg);
  found = true;
}
