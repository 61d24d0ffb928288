// drelmosk.cpp - the monitor's driver: start-up, command line, child session, the end.
#include "monitor/drelmosk.h"

#include <initializer_list>

#include "clsproc/clsproc.h"
#include "monitor/kestrava.h"
#include "strutils/asmutasm.h"
#include "syslib/errexit.h"
#include "syslib/exitcode.h"
#include "syslib/specfio.h"
#include "syslib/sysctl.h"
#include "syslib/sysenv.h"
#include "syslib/sysfio.h"
#include "syslib/sysfned.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"

LSTRING<64> ProgramName;
LSTRING<127> ProgramParms;
uint16_t ProgramWord = 0;
uint16_t SessionType = 0;
uint16_t QueueHandle = 0;
LSTRING<32> QueueName;
uint16_t ChildResult = 0;
uint16_t ExitCode = 0;
bool DebugMode = false;
uint16_t SavedStdin = NO_HANDLE, SavedStdout = NO_HANDLE, SavedStderr = NO_HANDLE;
uint16_t InputPipeWrite = 0;
uint16_t OutputPipeRead = 0;
uint16_t InputPipeRead = NO_HANDLE;
uint16_t TerminalMode = TERMINAL_NEVER;
bool OnTerminal = false;
uint16_t TerminalMaster = NO_HANDLE;

namespace {

// The module's name for its program errors (the driver is not among the started modules).
const ModuleRecord g_self{nullptr, "DRELMOSK", 1};

// The start record's settings: a child session of ours, started in the foreground without
// tracing, that inherits our handles and environment.
constexpr uint16_t kRelated = 1;
constexpr uint16_t kForeground = 0;
constexpr uint16_t kNoTrace = 0;
constexpr uint16_t kInheritFromUs = 1;

// Session and process id while the session has not started.
constexpr uint16_t kNoId = 0xFFFF;

// The pipe size handed to the system (a hint only).
constexpr uint16_t kPipeSize = 1;

// A file that neither the system nor the shell can run.
const LText kNotAProgram("NOT A PROGRAM THAT THIS SYSTEM CAN RUN");

// The program's name as it was read from the debug form's text or at the prompt, before
// ".EXE" was added: what a failed start names.
LSTRING<64> g_typedName;

// A progress line of debug mode: text and a signed 16-bit number.
void Progress(LText text, uint16_t value) {
  LSTRING<80> line;
  StrAssign(text, line);
  StrAppendDecimal(line, static_cast<int16_t>(value));
  OutWriteLine(line);
}

// Whether our standard input is a file whose position can be moved (not a pipe, a socket, a
// terminal or another character device): only then can what the child did not read go back.
bool InputIsPositionable() {
  uint16_t kind = 0, rc = 0;
  bool remote = false;
  FioHandleType(0, kind, remote, rc);
  uint64_t position = 0;
  return rc == 0 && kind == 0 && PlatChgFilePtr64(0, 0, 1, &position) == 0;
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
  // A standard input that is a file gets back what the child leaves unread (PutBackInput):
  // for it we keep a copy of the read end of the child's input pipe.
  bool keepInput = InputIsPositionable();
  SpecDupHandle(0, SavedStdin, rc);
  if (rc != 0) return;
  SpecDupHandle(1, SavedStdout, rc);
  if (rc != 0) return;
  SpecDupHandle(2, SavedStderr, rc);
  if (rc != 0) return;
  // The child's ends of its two pipes: it reads its input from the one, writes its output and
  // its errors to the other.
  uint16_t childInput = 0, childOutput = 0;
  SpecMakePipe(kPipeSize, childInput, InputPipeWrite, rc);
  if (rc != 0) return;
  SpecMakePipe(kPipeSize, OutputPipeRead, childOutput, rc);
  if (rc != 0) return;
  for (uint16_t h = 0; h < 3; ++h) {
    FioClose(h, rc);
    if (rc != 0) return;
  }
  SpecDupHandleTo(childInput, 0, rc);
  if (rc != 0) return;
  SpecDupHandleTo(childOutput, 1, rc);
  if (rc != 0) return;
  SpecDupHandleTo(childOutput, 2, rc);
  if (rc != 0) return;
  if (keepInput) InputPipeRead = childInput;
  else FioClose(childInput, rc);
  if (rc != 0) return;
  FioClose(childOutput, rc);
  if (rc != 0) return;
  for (uint16_t h = 0; h < 3; ++h) {
    SpecSetInherit(h, true, rc);
    if (rc != 0) return;
  }
  for (uint16_t h : {InputPipeWrite, OutputPipeRead, SavedStdin, SavedStdout, SavedStderr}) {
    SpecSetInherit(h, false, rc);
    if (rc != 0) return;
  }
  if (InputPipeRead != NO_HANDLE) SpecSetInherit(InputPipeRead, false, rc);
}

void RedirectToTerminal(uint16_t& rc) {
  bool keysIn = false, screenOut = false;
  SetRc(PlatIsTerminal(0, &keysIn), rc);
  if (rc != 0) return;
  SetRc(PlatIsTerminal(1, &screenOut), rc);
  if (rc != 0) return;
  SpecDupHandle(0, SavedStdin, rc);
  if (rc != 0) return;
  SpecDupHandle(1, SavedStdout, rc);
  if (rc != 0) return;
  SpecDupHandle(2, SavedStderr, rc);
  if (rc != 0) return;
  // Input from a pipe or a file is not echoed back into the output, and output that goes to a
  // pipe or a file keeps the program's bytes as they are (no CR before each LF). The window
  // size is that of our screen, else of our keyboard's terminal.
  uint16_t settings = (keysIn ? 0 : PLAT_TERM_NO_ECHO) | (screenOut ? 0 : PLAT_TERM_BYTES_AS_IS);
  uint16_t sizeFrom = screenOut ? 1 : keysIn ? 0 : HANDLE_ANY;
  uint16_t master = 0, terminal = 0;
  SetRc(PlatMakeTerminal(&master, &terminal, settings, sizeFrom), rc);
  if (rc != 0) return;
  OutputPipeRead = master;
  SpecDupHandle(master, InputPipeWrite, rc);
  if (rc != 0) return;
  SpecDupHandle(master, TerminalMaster, rc);
  if (rc != 0) return;
  for (uint16_t h = 0; h < 3; ++h) {
    FioClose(h, rc);
    if (rc != 0) return;
  }
  for (uint16_t h = 0; h < 3; ++h) {
    SpecDupHandleTo(terminal, h, rc);
    if (rc != 0) return;
  }
  FioClose(terminal, rc);
  if (rc != 0) return;
  for (uint16_t h = 0; h < 3; ++h) {
    SpecSetInherit(h, true, rc);
    if (rc != 0) return;
  }
  for (uint16_t h : {InputPipeWrite, OutputPipeRead, TerminalMaster, SavedStdin, SavedStdout, SavedStderr}) {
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

void StartChildSession(LText name, LText parms, uint16_t programWord, uint16_t sessionType,
                       uint16_t& sessionId, uint16_t& processId, uint16_t& rc) {
  sessionId = kNoId;
  processId = kNoId;
  char pgmName[128], pgmInputs[256], termQ[64];
  StrToZeroTerminated(name, pgmName, sizeof pgmName);
  StrToZeroTerminated(parms, pgmInputs, sizeof pgmInputs);
  StrToZeroTerminated(QueueName, termQ, sizeof termQ);
  // The record passes its texts by far address: the buffers it uses get selectors of their
  // own for the time of the call. Words of our own argv are named by their number instead.
  bool ownName = programWord != 0 && name.count == 0;
  bool ownArgs = programWord != 0;
  uint16_t sels[3] = {0, 0, 0};
  const char* texts[3] = {pgmName, pgmInputs, termQ};
  const uint16_t sizes[3] = {sizeof pgmName, sizeof pgmInputs, sizeof termQ};
  const bool used[3] = {!ownName, !ownArgs, true};
  uint16_t os = 0;
  for (int i = 0; i < 3 && os == 0; ++i)
    if (used[i]) os = PlatAliasSeg(texts[i], sizes[i], &sels[i]);
  if (os == 0) {
    STARTDATA sd{};
    sd.Length = sizeof sd;
    sd.Related = kRelated;
    sd.FgBg = kForeground;
    sd.TraceOpt = kNoTrace;
    sd.PgmName = ownName ? PlatOwnArgs(programWord) : FarPtr{sels[0], 0};
    sd.PgmInputs = ownArgs ? PlatOwnArgs(static_cast<uint16_t>(programWord + 1)) : FarPtr{sels[1], 0};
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
  if (length < sizeof(TERMQELEMENT)) DriverError(1);
  result = static_cast<const TERMQELEMENT*>(PlatResolve(element))->resultCode;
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

namespace {

// The program's name as the user gave it, for the line of a start that failed: in the normal
// form the word of our own argv (of any length; the line holds its first 255 bytes), else the
// name as it was typed, without the ".EXE" that the driver added.
void TypedProgramName(LSTRING<255>& name) {
  char word[sizeof name.chars + 1];
  uint32_t length = 0;
  if (ProgramWord != 0 && PlatArgWord(ProgramWord, word, sizeof word, &length) == 0) {
    if (length > sizeof name.chars) length = sizeof name.chars;
    StrAssign(LText(word, static_cast<int16_t>(length)), name);
    return;
  }
  StrAssign(g_typedName, name);
}

// The child session started with the pipes in place of our standard handles, which are ours
// again afterwards; a failure ends the program through the error exit, in the window of our
// own handles.
void StartChild(uint16_t& sessionId, uint16_t& processId) {
  uint16_t rc = 0;
  if (OnTerminal) RedirectToTerminal(rc);
  else RedirectStdHandles(rc);
  if (rc != 0) {
    PutBackSaved();
    ErrorExit(rc);
  }
  uint16_t started = 0, restored = 0;
  StartChildSession(ProgramName, ProgramParms, ProgramWord, SessionType, sessionId, processId,
                    started);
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
    // The system's own form for a file: the message and the name of what could not run.
    LSTRING<255> typed;
    TypedProgramName(typed);
    // The system has no text for this one: say what it means.
    if (started == RC_OS_OFFSET + ERROR_BAD_EXE_FORMAT) ErrorExitMsgFile(kNotAProgram, typed);
    ErrorExitFile(started, typed);
  }
  if (restored != 0) {
    PutBackSaved();
    ErrorExit(restored);
  }
}

// The debug form's line of the session and its process: the whole process id, whose low 16
// bits would name another process where ids go higher.
void ShowSession(uint16_t sessionId, uint16_t processId) {
  uint32_t pid = processId;
  PlatSessionProcessId(sessionId, &pid);
  LSTRING<80> line;
  StrAssign("SESSION_ID = ", line);
  StrAppendDecimal(line, static_cast<int16_t>(sessionId));
  StrAppend(line, ", PROCESS_ID = ");
  StrAppendDecimal(line, static_cast<int32_t>(pid));
  OutWriteLine(line);
}

// What the input relay took from a standard input that is a file and the child did not read
// goes back, as head(1) leaves a file: the relay stops after the piece in hand, what the
// child's input pipe still holds (and that piece) is read through our own copy of its read
// end, and the file's position moves back by as many bytes, so that the next reader of the
// file starts where the child stopped. A failure ends us through the error exit.
void PutBackInput() {
  if (InputPipeRead == NO_HANDLE) return;
  uint64_t count = 0;
  uint16_t rc = 0;
  RelayTakeBack(0, InputPipeRead, count, rc);
  if (rc != 0) ErrorExit(rc);
  FioClose(InputPipeRead, rc);
  InputPipeRead = NO_HANDLE;
  if (rc != 0) ErrorExit(rc);
  uint64_t position = 0;
  uint16_t os = count == 0 ? 0 : PlatChgFilePtr64(0, -static_cast<int64_t>(count), 1, &position);
  if (os != 0) {
    MapOsRc(os, rc);
    ErrorExit(rc);
  }
}

// The child's end and the rest of its output: ChildResult and ExitCode. Nothing the child
// wrote is lost, and the final line comes after it: the output relay finishes its copy
// first. A signal meant to end us ends the wait (it went on to what the child left), and
// then ends us.
void AwaitChild() {
  uint16_t rc = 0;
  WaitChildEnd(ChildResult, rc);
  if (rc != 0) ErrorExit(rc);
  PutBackInput();
  RelayAwaitEnd(OutputPipeRead, PlatSignalAfterEnd());
  if (OnTerminal) PlatLeaveTerminal();  // our lines from here on meet the terminal as it was
  if (DebugMode) Progress("SESSION TERMINATED, RC = ", ChildResult);
  ExitCode = RelayTargetBroke(OutputPipeRead) ? EXIT_READER_GONE : ChildResult;
}

// Whether the child gets a pseudo-terminal: always, or when one and our standard input and
// output are both terminals.
bool WantsTerminal() {
  if (TerminalMode == TERMINAL_ALWAYS) return true;
  if (TerminalMode != TERMINAL_WHEN_ONE) return false;
  bool keysIn = false, screenOut = false;
  return PlatIsTerminal(0, &keysIn) == 0 && PlatIsTerminal(1, &screenOut) == 0 && keysIn && screenOut;
}

// On a terminal of its own, the child gets our keys as they are typed: our terminal, when our
// standard input is one, goes raw and lends the child its size while the child runs.
void FollowTerminal() {
  bool keysIn = false;
  uint16_t rc = 0;
  SetRc(PlatIsTerminal(0, &keysIn), rc);
  if (rc == 0 && keysIn) SetRc(PlatFollowTerminal(0, TerminalMaster), rc);
  if (rc != 0) ErrorExit(rc);
}

}  // namespace

void RunChild() {
  uint16_t rc = 0;
  // What the child orphans comes to us and is reaped here, instead of escaping to init.
  SetRc(PlatAdoptOrphans(), rc);
  if (rc != 0) ErrorExit(rc);
  OnTerminal = WantsTerminal();
  uint16_t sessionId = 0, processId = 0;
  StartChild(sessionId, processId);
  if (DebugMode) ShowSession(sessionId, processId);
  StartRelays(rc);
  if (rc != 0) ErrorExit(rc);
  if (DebugMode) OutWriteLine("SESSION STARTED");
  if (OnTerminal) FollowTerminal();
  AwaitChild();
}

void DriverError(int16_t errNo) { ModuleError(g_self, errNo); }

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

namespace {

// Whether the next word of the parse text is exactly word; after is where it ends.
bool NextWordIs(LText word, int16_t& after) {
  after = ClsPos;
  LSTRING<127> next;
  StrNextWord(ClsText, after, next);
  return next.len == word.count && CompareBytes(next.chars, word.chars, static_cast<uint16_t>(word.count)) == 1;
}

// Whether the next word of the parse text is the whole argument n: the monitor's own words
// are, and an argument that holds a blank (or more than the text holds) is a program's name,
// never one of them.
bool NextWordIsWholeArgument(uint16_t n) {
  char argument[sizeof ClsText.chars + 1];
  uint32_t length = 0;
  if (PlatArgWord(n, argument, sizeof argument, &length) != 0) return false;
  int16_t after = 0;
  return length != 0 && length <= sizeof ClsText.chars &&
         NextWordIs(LText(argument, static_cast<int16_t>(length)), after);
}

// Whether the next word of the parse text is exactly this one, as Linux programs take
// "--help" and the like; it is consumed when it is.
bool TakeExactWord(LText word) {
  int16_t after = 0;
  if (!NextWordIs(word, after)) return false;
  ClsPos = after;
  return true;
}

// The name read at the prompt or in the debug form: refused beyond ProgramName's room instead
// of being cut to another program's name.
void TakeProgramName(LText name) {
  if (name.count > static_cast<int16_t>(sizeof ProgramName.chars))
    ErrorExitMsg("PROGRAM NAME LONGER THAN 64 BYTES");
  StrAssign(name, g_typedName);
  StrAssign(name, ProgramName);
  AddDefaultExtension(ProgramName, "EXE");
}

}  // namespace

void ShowUsage() {
  static const LText kUsage[] = {
      "Usage: kestravo [--tty[=always|=never] | -t] [--] PROGRAM [ARGUMENT...]",
      "       kestravo [--tty...] DEBUG PROGRAM [PARMS(PARAMETERS)] [FS|WINDOW|PM]...",
      "       kestravo --help | -h | --version | -V",
      "",
      "Runs PROGRAM with its standard input, output and error on pipes (or on a",
      "terminal of its own, --tty): what it writes (output and error merged, in the",
      "order written) is shown on standard output, what arrives on standard input is",
      "fed to it, and kestravo ends with its result.",
      "",
      "  PROGRAM ARGUMENT...   each argument reaches PROGRAM exactly as given; no shell",
      "                        is involved. Without PROGRAM its name is asked for at",
      "                        the terminal; without one it is missing (status 127).",
      "  --tty, -t             PROGRAM on a pseudo-terminal of its own when standard",
      "                        input and output are both terminals (else on pipes):",
      "                        for a shell, an editor, a pager. Keys reach it as",
      "                        typed (our terminal is raw meanwhile), Ctrl-Z stops it",
      "                        and kestravo, its window size follows ours. Only as",
      "                        the first word; the words after it read as without it.",
      "  --tty=always          the terminal in any case (a program that buffers its",
      "                        output on a pipe writes each line as it goes);",
      "                        --tty=never: pipes, the default",
      "  --                    ends kestravo's own words: the next one is PROGRAM,",
      "                        whatever its name (kestravo -- debug runs \"debug\")",
      "  DEBUG                 the debug form (DEB at least, in any case): progress",
      "                        lines, and these options after PROGRAM:",
      "    PARMS(PARAMETERS)     PROGRAM's arguments, split at blanks; a part in",
      "                          double quotes is one argument: PARMS(c \"a b\")",
      "    FS, FULL_SCREEN, WINDOW, TEXT_WINDOW, PM",
      "                          the kind of session (all run alike here)",
      "  --help, -h            this text (?, /? and /HELP show the original help)",
      "  --version, -V         the version",
      "",
      "Limits: in the debug form the command line holds 127 bytes; there and at the",
      "prompt a program name holds 64 bytes. Beyond them nothing runs (status 127).",
      "",
      "Exit status: PROGRAM's result (128 + N after signal N); 0 after this text or",
      "the version; 126 a program error; 127 an error exit (invalid parameters, a",
      "program that cannot start, a failed system service); 141 the reader of the",
      "output has gone; 255 relaying the streams failed.",
      "",
      "More in the manual page: man kestravo (docs/kestravo.1.in in the source tree).",
  };
  for (LText line : kUsage) OutWriteLine(line);
}

namespace {

// The monitor's own words at the start of the text, when the first word is the whole first
// argument: the help texts and the version end the program here, DEBUG sets DebugMode, and
// "--" ends them. Gives the word of our argv that names the program in the normal form.
uint16_t TakeOwnWords() {
  uint16_t word = 1;
  // The terminal option comes first; the words after it are read as without it.
  if (NextWordIsWholeArgument(word)) {
    if (TakeExactWord("--tty") || TakeExactWord("-t")) {
      TerminalMode = TERMINAL_WHEN_ONE;
      ++word;
    } else if (TakeExactWord("--tty=always")) {
      TerminalMode = TERMINAL_ALWAYS;
      ++word;
    } else if (TakeExactWord("--tty=never")) {
      TerminalMode = TERMINAL_NEVER;
      ++word;
    }
  }
  if (!NextWordIsWholeArgument(word)) return word;
  if (TakeExactWord("--")) return static_cast<uint16_t>(word + 1);  // the monitor's words end here
  if (ClsTestKeyword("?") || ClsTestKeyword("/?") || ClsTestKeyword("/H|ELP")) {
    ShowHelp();
    StopProgram(0);
  }
  if (TakeExactWord("--help") || TakeExactWord("-h")) {
    ShowUsage();
    StopProgram(0);
  }
  if (TakeExactWord("--version") || TakeExactWord("-V")) {
    OutWriteLine("kestravo " KESTRAVO_VERSION);
    StopProgram(0);
  }
  if (ClsTestKeyword("DEB|UG")) DebugMode = true;
  return word;
}

// The normal form: the program and its arguments come from our argv as they were given, of
// any length (the text is not read for them); only a missing program is asked for.
void ReadNormalForm(uint16_t programWord) {
  char word[sizeof ProgramName.chars + 1];
  uint32_t length = 0;
  if (PlatArgWord(programWord, word, sizeof word, &length) == 0) {
    ProgramWord = programWord;
    if (length <= sizeof ProgramName.chars) TakeProgramName(LText(word, static_cast<int16_t>(length)));
    return;
  }
  LSTRING<127> name;
  if (!ClsGetToken("PROGRAM NAME", name)) ErrorExitMsg("INVALID PARAMETERS");
  TakeProgramName(name);
}

// The debug form: everything from the text, the program's name and then the options.
void ReadDebugForm() {
  // ClsText holds the first 127 bytes; a longer line would lose its end and run something
  // other than what was typed.
  if (EnvArgumentsLength() > static_cast<int32_t>(sizeof ClsText.chars))
    ErrorExitMsg("PARAMETER TEXT LONGER THAN 127 BYTES");
  LSTRING<127> name;
  if (!ClsGetToken("PROGRAM NAME", name)) ErrorExitMsg("INVALID PARAMETERS");
  TakeProgramName(name);
  while (!ClsAtEnd()) {
    if (ClsTestKeywordWithSubfield("PA|RMS")) {
      if (!ClsGetSubfieldString(ProgramParms)) ErrorExitMsg("INVALID PARAMETERS");
    } else if (ClsTestKeyword("FS") || ClsTestKeyword("FULL|_SCREEN")) {
      SessionType = SESSION_TYPE_FULL_SCREEN;
    } else if (ClsTestKeyword("WI|NDOW") || ClsTestKeyword("TEXT_W|INDOW")) {
      SessionType = SESSION_TYPE_WINDOW;
    } else if (ClsTestKeyword("PM")) {
      SessionType = SESSION_TYPE_PM;
    } else {
      ClsUnidentifiedKeyword();
      ErrorExitMsg("INVALID PARAMETERS");
    }
  }
}

}  // namespace

void ParseCommandLine() {
  ClsReadCommandLine();
  ProgramParms.len = 0;
  ProgramName.len = 0;
  g_typedName.len = 0;
  ProgramWord = 0;
  TerminalMode = TERMINAL_NEVER;
  SessionType = SESSION_TYPE_PM;
  DebugMode = false;
  uint16_t programWord = TakeOwnWords();
  if (DebugMode) ReadDebugForm();
  else ReadNormalForm(programWord);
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
  PlatEndIsNormal();
  StopProgram(ExitCode);
}

void DriverMain() {
  DriverStartModules();
  Initialise();
  RunChild();
  Terminate();
}
