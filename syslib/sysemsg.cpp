// sysemsg.cpp - the system's message texts for return codes, registered with EMSGMGR.
#include "syslib/sysemsg.h"

#include "syslib/emsgmgr.h"
#include "syslib/sysint.h"

namespace {

// Turns a return code into a readable text and a message class for EMSGMGR, which gets
// SystemErrorText registered as a message routine at start-up. A call first tries the group of
// numeric file i/o codes, whose text is built around the number, and then the fixed table. A code
// in neither leaves the caller's text alone.
ModuleRecord g_self{nullptr, "SYSEMSG", 1};

struct Entry {
  uint16_t rc;
  LText text;
  uint16_t msgClass;
};

// The system's codes by their numbers, then the library's own codes.
const Entry kTexts[] = {
    {2, "File not found", MSG_FILE_ERROR},
    {3, "Path not found", MSG_FILE_ERROR},
    {4, "Too many open files", MSG_SHOW_LOCATION},
    {5, "Access denied", MSG_FILE_ERROR},
    {7, "Memory control blocks destroyed", MSG_SHOW_LOCATION},
    {8, "Insufficient memory", MSG_PLAIN},
    {15, "Invalid drive was specified", MSG_FILE_ERROR},
    {16, "Attempt to remove the current directory", MSG_PLAIN},
    {19, "Diskette write-protected", MSG_FILE_ERROR},
    {20, "Unknown unit", MSG_FILE_ERROR},
    {32, "Sharing violation", MSG_FILE_ERROR},
    {33, "Lock violation", MSG_FILE_ERROR},
    {34, "Invalid disk change", MSG_FILE_ERROR},
    {RC_WRITE_DISK_FULL, "file write error, probably disk full", MSG_FILE_ERROR},
    {RC_HEAP_FULL, "Pascal heap full", MSG_SHOW_LOCATION},
};

// Tested before the table, so an entry there for one of these codes would never be used. 22 and 24
// are not in the group.
bool FileIoCode(uint16_t rc) { return rc == 21 || rc == 23 || (rc >= 25 && rc <= 31); }

}  // namespace

void SysEmsgStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  EmsgMgrStart(1);
  StrUtilsStart(2);
  RegisterMessageRoutine(SystemErrorText);
}

void SystemErrorText(uint16_t rc, LStrVar msg, uint16_t& msgClass, bool& found) {
  msgClass = MSG_SHOW_LOCATION;
  LSTRING<127> text;
  uint16_t cls = MSG_PLAIN;
  if (FileIoCode(rc)) {
    StrAssign("File i/o error, RC = ", text);
    StrAppendDecimal(text, static_cast<int16_t>(rc));
    cls = MSG_FILE_ERROR;
  } else {
    const Entry* hit = nullptr;
    // The search runs to the end without stopping at a hit: of two entries with the same code, the
    // later would win.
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
