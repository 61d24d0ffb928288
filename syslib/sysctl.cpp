// sysctl.cpp - program errors, the end, console output, the keyboard, running a program.
#include "syslib/sysctl.h"

#include <initializer_list>

#include "platform/os2.h"
#include "strutils/asmutasm.h"
#include "syslib/exitcode.h"
#include "syslib/sysint.h"

namespace {

ModuleRecord g_self{nullptr, "SYSCTL", 1};


// The line end of every line we write: Linux's.
const LText kLineEnd("\n");

// The argument block of a program run: program text, NUL, argument text, NUL, NUL.
constexpr int kArgBlockSize = 320;

// Keyboard line buffer and its length record: the buffer's length, and the characters read.
char g_keyLine[128];
STRINGINBUF g_keyLength{sizeof g_keyLine, 0};

// Buffered text output.
char g_out[512];
uint16_t g_outLen = 0;

// A system call of SYSCTL's own that failed: a program error with its mapped code.
[[noreturn]] void FailOs(uint16_t osRc) {
  uint16_t rc;
  MapOsRc(osRc, rc);
  ModuleError(g_self, 0, LText("", 0), static_cast<int16_t>(rc));
}

// A console write that failed: nobody reads our output any more (a broken pipe), which ends
// us quietly; or it cannot be written (a full disk, say), which is said on the terminal (or
// standard error without one), since standard output takes nothing.
[[noreturn]] void ConsoleFailed(uint16_t osRc) {
  if (osRc == ERROR_BROKEN_PIPE) DosExit(EXIT_PROCESS, EXIT_READER_GONE);
  uint16_t rc = 0;
  MapOsRc(osRc, rc);
  LSTRING<80> line;
  StrAssign("ERROR: Write to standard output failed, RC = ", line);
  StrAppendDecimal(line, static_cast<int16_t>(rc));
  StrAppend(line, kLineEnd);
  VioWrtTTY(line.chars, line.len, 0);
  DosExit(EXIT_PROCESS, EXIT_ERROR);
}

void RawWrite(const char* p, uint16_t n) {
  uint16_t written = 0;
  uint16_t rc = DosWrite(1, p, n, &written);
  if (rc != 0) ConsoleFailed(rc);
  // A write that took fewer bytes than it was given (the old system's 32767, of which an exit
  // status keeps the low 8 bits).
  if (written != n) DosExit(EXIT_PROCESS, EXIT_RELAY_FAILED);
}

// A program error's blank line and message line in one console write, so that output of a
// program still running beside us cannot fall between or inside them.
void WriteErrorLines(LText msg) {
  char lines[1 + 255 + 1];
  int n = 0;
  lines[n++] = '\n';
  for (int i = 0; i < msg.count && i < 255; ++i) lines[n++] = msg.chars[i];
  lines[n++] = '\n';
  RawWrite(lines, static_cast<uint16_t>(n));
}

}  // namespace

void SysCtlStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  StrUtilsStart(2);
  SysIntStart(1);
}

void ProgramError(LText module, LText detail, int16_t errNo, int16_t rc) {
  LSTRING<127> msg;
  StrAssign("Program error", msg);
  if (errNo != 0) {
    StrAppend(msg, " ");
    StrAppendDecimal(msg, errNo);
  }
  if (module.count > 0) {
    StrAppend(msg, " in module ");
    StrAppend(msg, module);
  }
  if (detail.count > 0) {
    StrAppend(msg, ": ");
    StrAppend(msg, detail);
  }
  if (rc != 0) {
    StrAppend(msg, ", RC = ");
    StrAppendDecimal(msg, rc);
  }
  WriteErrorLines(msg);
  StopProgram(EXIT_PROGRAM_ERROR);
}

void ProgramErrorRc(LText module, int16_t rc, LText detail) {
  LSTRING<255> msg;
  StrAssign("Program error", msg);
  if (module.count > 0) {
    StrAppend(msg, " in module ");
    StrAppend(msg, module);
  }
  if (rc != 0) {
    StrAppend(msg, ", RC = ");
    StrAppendDecimal(msg, rc);
  }
  if (detail.count > 0) {
    StrAppend(msg, ", ");
    StrAppend(msg, detail);
  }
  WriteErrorLines(msg);
  StopProgram(EXIT_PROGRAM_ERROR);
}

void StopProgram(uint16_t exitCode) {
  OutFlush();
  DosExit(EXIT_PROCESS, static_cast<uint16_t>(exitCode & 0xFF));
}

void ConWrite(LText text) {
  if (text.count <= 0) return;
  RawWrite(text.chars, static_cast<uint16_t>(text.count));
}

void ConWriteLine(LText text) {
  if (text.count > 0) ConWrite(text);
  ConWrite(kLineEnd);
}

void ConWritePrompt(LText text) {
  // A terminal that has hung up takes nothing: the line typed before stays good, and a
  // read after it reports the hang-up itself.
  if (text.count > 0) VioWrtTTY(text.chars, static_cast<uint16_t>(text.count), 0);
}

void ConReadLine(LStrVar line) {
  // The keyboard takes no more than the line holds: a key beyond it is refused at once
  // (the screen never shows what the line would lose).
  STRINGINBUF length{g_keyLength.cb, 0};
  if (line.cap < length.cb) length.cb = static_cast<uint16_t>(line.cap);
  uint16_t rc = KbdStringIn(g_keyLine, &length, 0, 0);
  // No keyboard at all (no controlling terminal: a cron job, a container without one): nobody
  // can answer, which is an empty answer, as Ctrl-D on an empty line gives it, and no broken
  // check of ours. The caller judges it as any empty answer (its default, or the parameter
  // missing).
  if (rc == ERROR_BAD_UNIT) length.cchIn = 0;
  else if (rc != 0) FailOs(rc);
  g_keyLength.cchIn = length.cchIn;
  uint16_t n = length.cchIn;
  if (n > length.cb) n = length.cb;
  StrAssign(LText(g_keyLine, n), line);
  // The line end goes where the line was typed.
  ConWritePrompt(kLineEnd);
}

namespace {
bool ReadKey(char& ch, bool wait) {
  for (;;) {
    KBDKEYINFO key{};
    uint16_t rc = KbdCharIn(&key, wait ? KBD_WAIT : KBD_NO_WAIT, 0);
    if (rc != 0) FailOs(rc);
    if (key.fbStatus & KBD_FINAL_CHAR) {
      ch = static_cast<char>(key.chChar);
      return true;
    }
    if (!wait) return false;
  }
}
}  // namespace

bool ConPollKey(char& ch) { return ReadKey(ch, false); }

void ConReadKey(char& ch) { ReadKey(ch, true); }

namespace {

// The argument block of a program run: program text, NUL, argument text, NUL, NUL. rc as
// RunProgram's for texts that do not fit or hold a zero byte.
void MakeArgBlock(LText program, LText arguments, char (&block)[kArgBlockSize], uint16_t& rc) {
  // A zero byte inside either text would end it early in the block: another program, or
  // fewer arguments than were given.
  uint16_t zero = 0;
  if (program.count > 0 &&
      ScanForByte(program.chars, static_cast<uint16_t>(program.count), 0, zero)) {
    MapOsRc(ERROR_INVALID_NAME, rc);
    return;
  }
  if (arguments.count > 0 &&
      ScanForByte(arguments.chars, static_cast<uint16_t>(arguments.count), 0, zero)) {
    MapOsRc(ERROR_INVALID_PARAMETER, rc);
    return;
  }
  int pos = 0;
  for (LText t : {program, arguments}) {
    if (pos + t.count + 1 > kArgBlockSize) {
      rc = RC_TOO_LONG;
      return;
    }
    for (int16_t i = 0; i < t.count; ++i) block[pos++] = t.chars[i];
    block[pos++] = '\0';
  }
  if (pos + 1 > kArgBlockSize) {
    rc = RC_TOO_LONG;
    return;
  }
  block[pos] = '\0';
  rc = 0;
}

}  // namespace

void RunProgram(LText program, LText arguments, uint16_t& resultCode, uint16_t& terminationCode,
                uint16_t& rc) {
  char block[kArgBlockSize];
  MakeArgBlock(program, arguments, block, rc);
  if (rc != 0) return;
  uint16_t envSel, cmdOffset;
  if (DosGetEnv(&envSel, &cmdOffset) != 0) ModuleError(g_self, 1);
  char name[128];
  if (program.count > static_cast<int16_t>(sizeof name - 1)) {
    rc = RC_TOO_LONG;
    return;
  }
  StrToZeroTerminated(program, name, sizeof name);
  char failing[128];
  RESULTCODES codes{};
  uint16_t os = DosExecPgm(failing, sizeof failing, 0, block, FarPtr{envSel, 0}, &codes, name);
  if (os != 0) {
    MapOsRc(os, rc);
    return;
  }
  terminationCode = codes.codeTerminate;
  resultCode = codes.codeResult;
  rc = 0;
}

void SleepMs(uint32_t milliseconds) {
  uint16_t rc = DosSleep(milliseconds);
  if (rc != 0) FailOs(rc);
}

void OutFlush() {
  if (g_outLen == 0) return;
  uint16_t n = g_outLen;
  g_outLen = 0;
  RawWrite(g_out, n);
}

void OutWrite(LText text) {
  for (int16_t i = 0; i < text.count; ++i) {
    if (g_outLen == sizeof g_out) OutFlush();
    g_out[g_outLen++] = text.chars[i];
  }
}

void OutWriteLine(LText text) {
  OutWrite(text);
  OutWrite(kLineEnd);
  OutFlush();
}
