#include "monitor/drelmosk.h"

#include <initializer_list>

#include "clsproc/clsproc.h"
#include "monitor/kestrava.h"
#include "syslib/errexit.h"
#include "syslib/specfio.h"
#include "syslib/sysctl.h"
#include "syslib/sysenv.h"
#include "syslib/sysfio.h"
#include "syslib/sysfned.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"

LSTRING<64> ProgramName;
LSTRING<127> ProgramParms;
uint16_t SessionType = 0;
uint16_t QueueHandle = 0;
LSTRING<32> QueueName;
uint16_t ChildResult = 0;
bool DebugMode = false;
uint16_t SavedStdin = NO_HANDLE, SavedStdout = NO_HANDLE, SavedStderr = NO_HANDLE;
uint16_t InputPipeWrite = 0;
uint16_t OutputPipeRead = 0;

namespace {

const LText kName("DRELMOSK");

// The start record's settings: a child session of ours, started in the foreground without
// tracing, that inherits our handles and environment.
constexpr uint16_t kRelated = 1;
constexpr uint16_t kForeground = 0;
constexpr uint16_t kNoTrace = 0;
constexpr uint16_t kInheritFromUs = 1;

// Session and process id while the session has not started.
constexpr uint16_t kNoId = 0xFFFF;

// The element of the termination queue: the session id, then the child's result code.
constexpr uint16_t kResultAt = 2;
constexpr uint16_t kElementSize = 4;

// The pipe size handed to the system (a hint only).
constexpr uint16_t kPipeSize = 1;

// A progress line of debug mode: text and a signed 16-bit number.
void Progress(LText text, uint16_t value) {
  LSTRING<80> line;
  StrAssign(text, line);
  StrAppendDecimal(line, static_cast<int16_t>(value));
  OutWriteLine(line);
}

// After a failure part way through the redirection, the monitor's own handles go back in
// place (as far as they were saved), so that the error line reaches its window.
void PutBackSaved() {
  uint16_t* saved[3] = {&SavedStdin, &SavedStdout, &SavedStderr};
  for (uint16_t h = 0; h < 3; ++h) {
    if (*saved[h] == NO_HANDLE) continue;
    uint16_t rc;
    SpecDupHandleTo(*saved[h], h, rc);
    FioClose(*saved[h], rc);
    *saved[h] = NO_HANDLE;
  }
}

}  // namespace

void DriverStartModules() {
  SysIntStart(1);
  SysEnvStart(1);
  SysCtlStart(1);
  SysMemStart(1);
  SysFnedStart(1);
  SysFioStart(1);
  StrUtilsStart(2);
  ClsProcStart(1);
  ErrExitStart(1);
  SpecFioStart(1);
}

// ---- the termination queue and the child session ----

void CreateTermQueue(LText name, uint16_t& handle, uint16_t& rc) {
  char z[64];
  StrToZeroTerminated(name, z, sizeof z);
  SetRc(DosCreateQueue(&handle, 0, z), rc);
}

void CloseTermQueue(uint16_t handle, uint16_t& rc) { SetRc(DosCloseQueue(handle), rc); }

void ReadTermQueue(uint16_t handle, uint16_t& eventCode, FarPtr& elementAddress,
                   uint16_t& elementLength, uint16_t& rc) {
  REQUESTDATA request{};
  uint8_t priority = 0;
  uint16_t os = DosReadQueue(handle, &request, &elementLength, &elementAddress, 0, 0, &priority,
                             nullptr);
  SetRc(os, rc);
  if (os == 0) eventCode = request.code;
}

void RedirectStdHandles(uint16_t& rc) {
  SpecDupHandle(0, SavedStdin, rc);
  if (rc != 0) return;
  SpecDupHandle(1, SavedStdout, rc);
  if (rc != 0) return;
  SpecDupHandle(2, SavedStderr, rc);
  if (rc != 0) return;
  uint16_t a = 0, b = 0;
  SpecMakePipe(kPipeSize, a, InputPipeWrite, rc);
  if (rc != 0) return;
  SpecMakePipe(kPipeSize, OutputPipeRead, b, rc);
  if (rc != 0) return;
  for (uint16_t h = 0; h < 3; ++h) {
    FioClose(h, rc);
    if (rc != 0) return;
  }
  SpecDupHandleTo(a, 0, rc);
  if (rc != 0) return;
  SpecDupHandleTo(b, 1, rc);
  if (rc != 0) return;
  SpecDupHandleTo(b, 2, rc);
  if (rc != 0) return;
  FioClose(a, rc);
  if (rc != 0) return;
  FioClose(b, rc);
  if (rc != 0) return;
  for (uint16_t h = 0; h < 3; ++h) {
    SpecSetInherit(h, true, rc);
    if (rc != 0) return;
  }
  for (uint16_t h : {InputPipeWrite, OutputPipeRead, SavedStdin, SavedStdout, SavedStderr}) {
    SpecSetInherit(h, false, rc);
    if (rc != 0) return;
  }
}

void RestoreStdHandles(uint16_t& rc) {
  for (uint16_t h = 0; h < 3; ++h) {
    FioClose(h, rc);
    if (rc != 0) return;
  }
  SpecDupHandleTo(SavedStdin, 0, rc);
  if (rc != 0) return;
  SpecDupHandleTo(SavedStdout, 1, rc);
  if (rc != 0) return;
  SpecDupHandleTo(SavedStderr, 2, rc);
  if (rc != 0) return;
  for (uint16_t* h : {&SavedStdin, &SavedStdout, &SavedStderr}) {
    FioClose(*h, rc);
    if (rc != 0) return;
    *h = NO_HANDLE;
  }
}

void StartChildSession(LText name, LText parms, uint16_t sessionType, uint16_t& sessionId,
                       uint16_t& processId, uint16_t& rc) {
  sessionId = kNoId;
  processId = kNoId;
  char pgmName[128], pgmInputs[256], termQ[64];
  StrToZeroTerminated(name, pgmName, sizeof pgmName);
  StrToZeroTerminated(parms, pgmInputs, sizeof pgmInputs);
  StrToZeroTerminated(QueueName, termQ, sizeof termQ);
  // The record passes its texts by far address: the three buffers get selectors of their own
  // for the time of the call.
  uint16_t sels[3] = {0, 0, 0};
  const char* texts[3] = {pgmName, pgmInputs, termQ};
  const uint16_t sizes[3] = {sizeof pgmName, sizeof pgmInputs, sizeof termQ};
  uint16_t os = 0;
  for (int i = 0; i < 3 && os == 0; ++i) os = PlatAliasSeg(texts[i], sizes[i], &sels[i]);
  if (os == 0) {
    STARTDATA sd{};
    sd.Length = sizeof sd;
    sd.Related = kRelated;
    sd.FgBg = kForeground;
    sd.TraceOpt = kNoTrace;
    sd.PgmName = FarPtr{sels[0], 0};
    sd.PgmInputs = FarPtr{sels[1], 0};
    sd.TermQ = FarPtr{sels[2], 0};
    sd.InheritOpt = kInheritFromUs;
    sd.SessionType = sessionType;
    os = DosStartSession(&sd, &sessionId, &processId);
  }
  for (uint16_t sel : sels)
    if (sel != 0) DosFreeSeg(sel);
  SetRc(os, rc);
}

void WaitChildEnd(uint16_t& result, uint16_t& rc) {
  uint16_t eventCode = 0, length = 0;
  FarPtr element{0, 0};
  ReadTermQueue(QueueHandle, eventCode, element, length, rc);
  if (rc != 0) return;
  if (eventCode != 0) DriverError(2);
  if (length < kElementSize) DriverError(1);
  const auto* bytes = static_cast<const uint8_t*>(PlatResolve(element));
  result = static_cast<uint16_t>(bytes[kResultAt] | bytes[kResultAt + 1] << 8);
  MemFreeSeg(element.sel);
  rc = 0;
}

void StartRelays(uint16_t& rc) {
  StartRelayThread(0, InputPipeWrite, rc);
  if (rc != 0) return;
  uint16_t h = 0;
  SpecDupHandle(1, h, rc);
  if (rc != 0) return;
  SpecSetInherit(h, false, rc);
  if (rc != 0) return;
  StartRelayThread(OutputPipeRead, h, rc);
}

void RunChild() {
  uint16_t rc = 0;
  RedirectStdHandles(rc);
  if (rc != 0) {
    PutBackSaved();
    ErrorExit(rc);
  }
  uint16_t sessionId = 0, processId = 0, started = 0, restored = 0;
  StartChildSession(ProgramName, ProgramParms, SessionType, sessionId, processId, started);
  RestoreStdHandles(restored);
  if (started == RC_OS_OFFSET + ERROR_SMG_START_IN_BACKGROUND) {
    if (DebugMode) {
      LSTRING<40> line;
      StrAssign("RC ", line);
      StrAppendDecimal(line, static_cast<int16_t>(started));
      StrAppend(line, " ignored");
      OutWriteLine(line);
    }
  } else if (started != 0) {
    if (restored != 0) PutBackSaved();
    ErrorExit(started);
  }
  if (restored != 0) {
    PutBackSaved();
    ErrorExit(restored);
  }
  if (DebugMode) {
    // The whole process id: its low 16 bits would name another process where ids go higher.
    uint32_t pid = processId;
    PlatSessionProcessId(sessionId, &pid);
    LSTRING<80> line;
    StrAssign("SESSION_ID = ", line);
    StrAppendDecimal(line, static_cast<int16_t>(sessionId));
    StrAppend(line, ", PROCESS_ID = ");
    StrAppendDecimal(line, static_cast<int32_t>(pid));
    OutWriteLine(line);
  }
  StartRelays(rc);
  if (rc != 0) ErrorExit(rc);
  if (DebugMode) OutWriteLine("SESSION STARTED");
  WaitChildEnd(ChildResult, rc);
  if (rc != 0) ErrorExit(rc);
  // Nothing the child wrote is lost, and the final line comes after it: the output relay
  // finishes its copy first. A signal now ends the wait: it went on to what the child left.
  RelayAwaitEnd(OutputPipeRead, PlatSignalAfterEnd());
  if (DebugMode) Progress("SESSION TERMINATED, RC = ", ChildResult);
}

void DriverError(int16_t errNo) { ProgramError(kName, LText("", 0), errNo, 0); }

// ---- the driver ----

void ShowHelp() {
  static const LText kHelp[] = {
      "",
      "KESTRAVO  -  console monitor program for PM applications",
      "--------------------------------------------------------",
      "",
      "Syntax:",
      "   KESTRAVO pgm_name pgm_parms",
      "",
      "Parameters:",
      "   pgm_name    name of EXE file of a PM application program",
      "   pgm_parms   parameters for the PM application program",
      "",
      "Version:",
      "   1.1, April 22, 1990",
      "",
      "Description:",
      "   This program is used to redirect the standard input/output files",
      "   of a presentation manager (PM) application into the text window",
      "   of the parent session.",
      "   The program is usefull to debug PM applications.",
      "",
      "   KESTRAVO is an alternative to PMREXX for executing REXX programs that use",
      "   the OS/2 dialog manager (DM).",
      "   The following statement may be used to call a DM-REXX program:",
      "      KESTRAVO CMD.EXE /C rexxprog.cmd",
      "",
      "Author:",
      "   The KESTRAVO project team",
      "   Network Address: the KESTRAVO project's issue tracker",
      "   Feedback messages from users of this program are welcome",
  };
  for (LText line : kHelp) OutWriteLine(line);
}

void ParseCommandLine() {
  ClsReadCommandLine();
  // ClsText holds the first 127 characters; a longer line would lose its end and run
  // something other than what was typed.
  if (EnvArgumentsLength() > static_cast<int32_t>(sizeof ClsText.chars))
    ErrorExitMsg("PARAMETER TEXT LONGER THAN 127 CHARACTERS");
  ProgramParms.len = 0;
  SessionType = SESSION_PM;
  DebugMode = false;
  {
    // "--help", "-h", "--version" and "-V", typed exactly so, as Linux programs take them.
    int16_t p = ClsPos;
    LSTRING<32> first;
    StrNextWord(ClsText, p, first);
    LText word = first;
    auto is = [&](LText t) {
      if (word.count != t.count) return false;
      for (int16_t i = 0; i < t.count; ++i)
        if (word.chars[i] != t.chars[i]) return false;
      return true;
    };
    if (ClsTestKeyword("?") || ClsTestKeyword("/?") || ClsTestKeyword("/H|ELP") || is("--help") ||
        is("-h")) {
      ShowHelp();
      StopProgram(0);
    }
    if (is("--version") || is("-V")) {
      OutWriteLine("kestravo " KESTRAVO_VERSION);
      StopProgram(0);
    }
  }
  if (ClsTestKeyword("DEB|UG")) DebugMode = true;
  // The name is read into room for a whole line, so that a name longer than ProgramName
  // holds is seen and refused instead of being cut to another program's name.
  LSTRING<127> name;
  if (!ClsGetToken("PROGRAM NAME", name)) ErrorExitMsg("INVALID PARAMETERS");
  if (name.len > sizeof ProgramName.chars) ErrorExitMsg("PROGRAM NAME LONGER THAN 64 CHARACTERS");
  StrAssign(name, ProgramName);
  AddDefaultExtension(ProgramName, "EXE");
  if (!DebugMode) {
    StrSubstring(ClsText, ClsPos, static_cast<int16_t>(ClsText.len - ClsPos + 1), ProgramParms);
    return;
  }
  while (!ClsAtEnd()) {
    if (ClsTestKeywordWithSubfield("PA|RMS")) {
      if (!ClsGetSubfieldString(ProgramParms)) ErrorExitMsg("INVALID PARAMETERS");
    } else if (ClsTestKeyword("FS") || ClsTestKeyword("FULL|_SCREEN")) {
      SessionType = SESSION_FULL_SCREEN;
    } else if (ClsTestKeyword("WI|NDOW") || ClsTestKeyword("TEXT_W|INDOW")) {
      SessionType = SESSION_TEXT_WINDOW;
    } else if (ClsTestKeyword("PM")) {
      SessionType = SESSION_PM;
    } else {
      ClsUnidentifiedKeyword();
      ErrorExitMsg("INVALID PARAMETERS");
    }
  }
}

void Initialise() {
  ParseCommandLine();
  StrAssign("\\QUEUES\\KESTRAVO\\", QueueName);
  StrAppendDecimal(QueueName, SysInfo.processId);
  uint16_t rc = 0;
  CreateTermQueue(QueueName, QueueHandle, rc);
  if (rc != 0) ErrorExit(rc);
}

void Terminate() {
  uint16_t rc = 0;
  CloseTermQueue(QueueHandle, rc);
  if (rc != 0) ErrorExit(rc);
  // A normal end: what the child left running goes on (any other end takes it along).
  PlatLeaveSessions();
  StopProgram(ChildResult);
}

void DriverMain() {
  DriverStartModules();
  Initialise();
  RunChild();
  Terminate();
}
