// errexit.cpp - the error exit: one "ERROR: " line with the message for a code, exit code 127.
#include "syslib/errexit.h"

#include "hexutils/hexutils.h"
#include "platform/os2.h"
#include "syslib/emsgmgr.h"
#include "syslib/exitcode.h"
#include "syslib/sysctl.h"
#include "syslib/sysint.h"

namespace {

ModuleRecord g_self{nullptr, "ERREXIT", 1};
const LText kEmpty("", 0);

// "ERROR: ", the message and the line end in one console write, so that output of a
// program still running beside us cannot fall inside the line. A text longer than any
// message record goes out in parts.
void WriteErrorLine(LText text) {
  static const char kLead[] = "ERROR: ";
  constexpr int kMaxText = 255;
  if (text.count > kMaxText) {
    ConWrite(kLead);
    ConWriteLine(text);
    return;
  }
  char line[sizeof kLead - 1 + kMaxText + 1];
  int n = 0;
  for (const char* p = kLead; *p != '\0'; ++p) line[n++] = *p;
  for (int i = 0; i < text.count; ++i) line[n++] = text.chars[i];
  line[n++] = '\n';
  ConWrite(LText(line, static_cast<int16_t>(n)));
}

void AppendFileName(LStrVar msg, LText fileName) {
  if (fileName.count <= 0) return;
  StrAppend(msg, ", File name = \"");
  StrAppend(msg, fileName);
  StrAppend(msg, "\"");
}

// The caller's return address as "SSSS:OOOO": its distance from the start of the program's
// code, upper and lower 16 bits (the base segment is 0 here).
void WriteLocation(const void* returnAddress) {
  uint32_t at = PlatCodeOffset(returnAddress);
  char text[9];
  HexWord(static_cast<uint16_t>(at >> 16), text);
  text[4] = ':';
  HexWord(static_cast<uint16_t>(at), text + 5);
  LSTRING<127> line;
  StrAssign("Relative program location = ", line);
  StrAppend(line, LText(text, 9));
  ConWriteLine(line);
}

[[noreturn]] void ExitForRc(uint16_t rc, LText fileName, LText text, const void* location) {
  LSTRING<255> msg;
  uint16_t msgClass = 0;
  bool found = false;
  GetErrorMessage(rc, msg, msgClass, found);
  if (msgClass & MSG_FILE_ERROR) {
    if (fileName.count <= 0) msgClass |= MSG_SHOW_LOCATION;
    else AppendFileName(msg, fileName);
  }
  if (text.count > 0) {
    StrAppend(msg, ", ");
    StrAppend(msg, text);
  }
  WriteErrorLine(msg);
  if (msgClass & MSG_SHOW_LOCATION) WriteLocation(location);
  StopProgram(EXIT_ERROR);
}

}  // namespace

void ErrExitStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysCtlStart(1);
  StrUtilsStart(2);
  HexUtilsStart(3);
  EmsgMgrStart(1);
}

// Not inlined, so that the return address is the caller's.
__attribute__((noinline)) void ErrorExit(uint16_t rc) {
  ExitForRc(rc, kEmpty, kEmpty, __builtin_return_address(0));
}

__attribute__((noinline)) void ErrorExitFile(uint16_t rc, LText fileName) {
  ExitForRc(rc, fileName, kEmpty, __builtin_return_address(0));
}

__attribute__((noinline)) void ErrorExitText(uint16_t rc, LText text) {
  ExitForRc(rc, kEmpty, text, __builtin_return_address(0));
}

void ErrorExitMsg(LText text) {
  WriteErrorLine(text);
  StopProgram(EXIT_ERROR);
}

void ErrorExitMsgFile(LText text, LText fileName) {
  LSTRING<127> msg;
  StrAssign(text, msg);
  AppendFileName(msg, fileName);
  WriteErrorLine(msg);
  StopProgram(EXIT_ERROR);
}
