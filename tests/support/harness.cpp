// Runs one library operation in a process of its own, so that tests can watch fatal paths,
// the keyboard and exit codes from outside: harness COMMAND [ARGS...].
// Results are written with the library's own console output, so they keep their order with
// whatever the operation writes.
#include <dirent.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clsproc/clsproc.h"
#include "hexutils/hexutils.h"
#include "monitor/drelmosk.h"
#include "platform/sigtable.h"
#include "platform/os2.h"
#include "strutils/asmutasm.h"
#include "syslib/emsgmgr.h"
#include "syslib/errexit.h"
#include "syslib/sysctl.h"
#include "syslib/sysenv.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"
#include "tests/support/lstr.h"

namespace {

using kt::S;
using kt::T;

void Say(const std::string& s) { ConWriteLine(T(s)); }

int Num(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 0)); }

void Dummy(uint16_t, LStrVar, uint16_t&, bool& found) { found = false; }
template <int N>
void Routine(uint16_t, LStrVar, uint16_t&, bool& found) {
  found = false;
}
template <int... N>
void RegisterMany(std::integer_sequence<int, N...>) {
  (RegisterMessageRoutine(Routine<N>), ...);
}

void CmdExit(char** a, int) {
  StopProgram(static_cast<uint16_t>(Num(a[0])));
}

void CmdConWrite(char** a, int) {
  ConWrite(T(a[0]));
  StopProgram(0);
}

// stdprobe H FILE: a one-byte read of standard handle H (0) or write to it (1, 2), then a file
// opened for the report: "rc N handle M" into FILE, N the read's or write's code, M the file's
// handle (no standard handle's number, whichever was closed).
void CmdStdProbe(char** a, int) {
  uint16_t h = static_cast<uint16_t>(Num(a[0]));
  char byte = 'x';
  uint16_t n = 0;
  uint16_t rc = h == 0 ? DosRead(h, &byte, 1, &n) : DosWrite(h, &byte, 1, &n);
  uint16_t file = 0, action = 0;
  if (DosOpen(a[1], &file, &action, 0, 0, 0x12, 0x41, 0) != 0) StopProgram(3);
  std::string report = "rc " + std::to_string(rc) + " handle " + std::to_string(file) + "\n";
  DosWrite(file, report.data(), static_cast<uint16_t>(report.size()), &n);
  StopProgram(0);
}

// One line read at the keyboard into a string of that capacity, shown between brackets.
void ReadAndShow(int16_t capacity) {
  LSTRING<127> line;
  LStrVar dst(&line.len, line.chars, capacity);
  ConReadLine(dst);
  ConWrite("[");
  ConWrite(line);
  ConWriteLine("]");
}

// Writes "sig N cooked" or "sig N raw" to the terminal: whether the terminal edits lines
// (as it was before a prompt) when a handler of the program's own gets signal N.
void ReportTerminal(int sig) {
  int saved = errno;
  termios t{};
  bool cooked = tcgetattr(1, &t) == 0 && (t.c_lflag & ICANON) != 0;
  char line[32];
  int n = std::snprintf(line, sizeof line, "sig %d %s\n", sig, cooked ? "cooked" : "raw");
  ssize_t w = write(1, line, static_cast<size_t>(n));
  (void)w;
  errno = saved;
}

// readline CAPACITY [nohup|report]: nohup ignores the hang-up signal, as a program started
// under nohup; report catches every signal of the related sessions' table with
// ReportTerminal.
void CmdReadLine(char** a, int n) {
  if (n > 1 && std::strcmp(a[1], "nohup") == 0) signal(SIGHUP, SIG_IGN);
  if (n > 1 && std::strcmp(a[1], "report") == 0) {
    struct sigaction sa {};
    sa.sa_handler = ReportTerminal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (const plat::SignalRow& s : plat::kSignals) sigaction(s.sig, &sa, nullptr);
  }
  ReadAndShow(static_cast<int16_t>(Num(a[0])));
  StopProgram(0);
}

// readlines COUNT: COUNT lines, each shown as it was read
void CmdReadLines(char** a, int) {
  for (int i = Num(a[0]); i > 0; --i) ReadAndShow(127);
  StopProgram(0);
}

// prompt TEXT COUNT: COUNT lines, each read after the prompt TEXT and shown as it was read
void CmdPrompt(char** a, int n) {
  if (n < 2) return;
  for (int i = Num(a[1]); i > 0; --i) {
    ConWritePrompt(T(a[0]));
    ReadAndShow(127);
  }
  StopProgram(0);
}

void Tick(int) {}

// conwrite-ticking COUNT: COUNT bytes (the values 0..250 over and over) in one ConWrite while
// a timer signal interrupts the process every 20 ms
void CmdConWriteTicking(char** a, int) {
  static char text[32767];
  int n = Num(a[0]);
  for (int i = 0; i < n; ++i) text[i] = static_cast<char>(i % 251);
  struct sigaction sa {};
  sa.sa_handler = Tick;  // no restart: a write in progress is cut short
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  itimerval every{{0, 20000}, {0, 20000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  ConWrite(LText(text, n));
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  StopProgram(0);
}

// kbdstring CB: one keyboard line into a buffer of CB bytes (at most 255) followed by a
// guard byte
void CmdKbdString(char** a, int) {
  char buf[256];
  auto cb = static_cast<uint16_t>(Num(a[0]) & 0xFF);
  buf[cb] = '#';
  STRINGINBUF length{cb, 0};
  uint16_t rc = KbdStringIn(buf, &length, 0, 0);
  Say(std::to_string(rc == 0 ? length.cchIn : 999) + " [" + std::string(buf, length.cchIn) + "] " +
      buf[cb]);
  StopProgram(0);
}

// pollkey: reports at once; pollkey wait: until a key comes
void CmdPollKey(char**, int n) {
  char ch = '?';
  if (n > 0) {
    Say("ready");
    while (!ConPollKey(ch)) SleepMs(5);
  } else if (!ConPollKey(ch)) {
    Say(std::string("nokey ") + ch);
    StopProgram(0);
  }
  Say(std::string("key ") + ch);
  StopProgram(0);
}

void CmdReadKey(char**, int) {
  Say("ready");
  char ch = 0;
  ConReadKey(ch);
  Say(std::string("key ") + ch);
  StopProgram(0);
}

void CmdProgramError(char** a, int) {
  ProgramError(T(a[0]), T(a[1]), static_cast<int16_t>(Num(a[2])),
               static_cast<int16_t>(Num(a[3])));
}

void CmdProgramErrorRc(char** a, int) {
  ProgramErrorRc(T(a[0]), static_cast<int16_t>(Num(a[1])), T(a[2]));
}

void CmdAppendOverflow(char**, int) {
  LSTRING<32> s;
  s.len = 20;
  StrAppend(LStrVar(&s.len, s.chars, 16), LText("", 0));
  StopProgram(0);
}

void CmdSubstringNegative(char**, int) {
  LSTRING<8> s;
  StrSubstring("abc", 1, -1, s);
  StopProgram(0);
}

// version MODULE VERSION: start a module with that version
void CmdVersion(char** a, int) {
  std::string m = a[0];
  uint16_t v = static_cast<uint16_t>(Num(a[1]));
  if (m == "STRUTILS") StrUtilsStart(v);
  if (m == "SYSCTL") SysCtlStart(v);
  if (m == "HEXUTILS") HexUtilsStart(v);
  Say("started");
  StopProgram(0);
}

// modules: the started-modules list, oldest first
void CmdModules(char**, int) {
  std::string names[32];
  int k = 0;
  for (const ModuleRecord* m = SysStartedModules(); m != nullptr && k < 32; m = m->next)
    names[k++] = std::string(m->name.chars, static_cast<size_t>(m->name.count));
  std::string line;
  for (int i = k - 1; i >= 0; --i) line += names[i] + (i > 0 ? " " : "");
  Say(line);
  StopProgram(0);
}

// runprogram PROGRAM ARGUMENTS
void CmdRunProgram(char** a, int n) {
  uint16_t result = 0, term = 0, rc = 0;
  RunProgram(T(a[0]), T(n > 1 ? a[1] : ""), result, term, rc);
  Say("rc " + std::to_string(rc) + " result " + std::to_string(result) + " term " +
      std::to_string(term));
  StopProgram(0);
}

// args: the argument text as the library sees it
void CmdArgs(char**, int) {
  LSTRING<127> text;
  EnvGetArguments(text);
  Say("[" + S(text) + "]");
  StopProgram(0);
}

// The length of the whole argument text.
void CmdArgsLength(char**, int) {
  Say(std::to_string(EnvArgumentsLength()));
  StopProgram(0);
}

void CmdGetEnv(char** a, int) {
  LSTRING<255> value;
  EnvGetValue(T(a[0]), value);
  Say("[" + S(value) + "]");
  StopProgram(0);
}

void CmdPathAfterEnv(char**, int) {
  LSTRING<255> value;
  EnvGetTextAfterEnvironment(value);
  Say(S(value));
  StopProgram(0);
}

void CmdFreeSegTwice(char**, int) {
  uint16_t sel = 0, rc = 0;
  MemAllocSeg(16, sel, rc);
  MemFreeSeg(sel);
  MemFreeSeg(sel);
  StopProgram(0);
}

// pointervalue SELECTOR WORD
void CmdPointerValue(char** a, int) {
  FarPtr p{static_cast<uint16_t>(Num(a[0])), 0};
  PointerValue(&p, static_cast<uint16_t>(Num(a[1])));
  Say("ok");
  StopProgram(0);
}

// register N: N distinct routines after the system's one
void CmdRegister(char** a, int) {
  int count = Num(a[0]);
  RegisterMessageRoutine(Dummy);
  RegisterMessageRoutine(Dummy);
  if (count >= 15) RegisterMany(std::make_integer_sequence<int, 14>{});
  Say("registered");
  if (count >= 16) RegisterMessageRoutine(Routine<100>);
  Say("one more");
  StopProgram(0);
}

// errexit FORM [RC] [TEXT] [FILE]
void CmdErrorExit(char** a, int) {
  std::string form = a[0];
  if (form == "rc") ErrorExit(static_cast<uint16_t>(Num(a[1])));
  if (form == "file") ErrorExitFile(static_cast<uint16_t>(Num(a[1])), T(a[2]));
  if (form == "text") ErrorExitText(static_cast<uint16_t>(Num(a[1])), T(a[2]));
  if (form == "msg") ErrorExitMsg(T(a[1]));
  if (form == "msgfile") ErrorExitMsgFile(T(a[1]), T(a[2]));
}

// errexit-far: an error exit from a routine placed beyond the first 64 KiB of the code, after
// that routine's own distance from the start of the code, as SSSS:OOOO.
__attribute__((noinline, aligned(0x20000))) void CmdErrorExitFar(char**, int) {
  uint32_t at = PlatCodeOffset(reinterpret_cast<const void*>(&CmdErrorExitFar));
  char text[9];
  HexWord(static_cast<uint16_t>(at >> 16), text);
  text[4] = ':';
  HexWord(static_cast<uint16_t>(at), text + 5);
  ConWriteLine(LText(text, 9));
  ErrorExit(2);
}

// outwrite TEXT: buffered output without a line end, then the end of the program
void CmdOutWrite(char** a, int) {
  OutWrite(T(a[0]));
  StopProgram(0);
}

// hexdump COUNT [offsets]
void CmdHexDump(char** a, int n) {
  static uint8_t block[65536];
  for (int i = 0; i < 65536; ++i) block[i] = static_cast<uint8_t>(i * 7);
  if (n > 2) Say("ready");
  HexDump(block, static_cast<uint16_t>(Num(a[0])), n > 1 && std::strcmp(a[1], "offsets") == 0);
  Say("end");
  StopProgram(0);
}

// clskeyboard: one line from the keyboard as the parse text
void CmdClsKeyboard(char**, int) {
  StrAssign("left over", ClsText);
  ClsPos = 5;
  ClsReadKeyboardLine();
  Say("[" + S(ClsText) + "] pos " + std::to_string(ClsPos));
  StopProgram(0);
}

// cls READER NAME [DEFAULT]: a positional reader over $CLSLINE
void CmdCls(char** a, int n) {
  LSTRING<127> line;
  EnvGetValue("CLSLINE", line);
  StrAssign(line, ClsText);
  ClsPos = 1;
  std::string reader = a[0];
  LText name = T(a[1]);
  bool hasDefault = n > 2;
  const char* def = hasDefault ? a[2] : "";
  bool ok = false;
  std::string value;
  if (reader == "token") {
    LSTRING<127> v;
    ok = hasDefault ? ClsGetTokenDefault(name, T(def), v) : ClsGetToken(name, v);
    value = S(v);
  } else if (reader == "string") {
    LSTRING<127> v;
    ok = hasDefault ? ClsGetStringDefault(name, T(def), v) : ClsGetString(name, v);
    value = S(v);
  } else if (reader == "integer") {
    int16_t v = 0;
    ok = hasDefault ? ClsGetIntegerDefault(name, static_cast<int16_t>(Num(def)), v)
                    : ClsGetInteger(name, v);
    value = std::to_string(v);
  } else if (reader == "long") {
    int32_t v = 0;
    ok = hasDefault ? ClsGetLongIntDefault(name, Num(def), v) : ClsGetLongInt(name, v);
    value = std::to_string(v);
  } else if (reader == "word") {
    uint16_t v = 0;
    ok = hasDefault ? ClsGetWordDefault(name, static_cast<uint16_t>(Num(def)), v)
                    : ClsGetWord(name, v);
    value = std::to_string(v);
  } else if (reader == "boolean") {
    bool v = false;
    ok = hasDefault ? ClsGetBooleanDefault(name, std::strcmp(def, "true") == 0, v)
                    : ClsGetBoolean(name, v);
    value = v ? "true" : "false";
  }
  Say(std::string(ok ? "true" : "false") + " [" + value + "] pos " + std::to_string(ClsPos));
  StopProgram(0);
}

// argword N: word N of our own argv, whole and through a buffer of 4 bytes, with its length
void CmdArgWord(char** a, int) {
  char whole[256], cut[4];
  uint32_t length = 0, again = 0;
  auto n = static_cast<uint16_t>(Num(a[0]));
  uint16_t rc = PlatArgWord(n, whole, sizeof whole, &length);
  if (rc != 0) {
    Say("rc " + std::to_string(rc));
    StopProgram(0);
  }
  PlatArgWord(n, cut, sizeof cut, &again);
  Say("[" + std::string(whole) + "] [" + cut + "] " + std::to_string(length) + " " +
      std::to_string(again));
  StopProgram(0);
}

// ownstart NAMEWORD ARGSWORD [WORDS...]: a related session whose name and arguments are words
// of our own argv, by number; its end comes through the queue
void CmdOwnStart(char** a, int) {
  static const char queue[] = "\\QUEUES\\HARNESS";
  uint16_t hq = 0, qsel = 0;
  if (DosCreateQueue(&hq, 0, queue) != 0 || PlatAliasSeg(queue, sizeof queue, &qsel) != 0) StopProgram(9);
  STARTDATA sd{};
  sd.Length = sizeof sd;
  sd.Related = 1;
  sd.PgmName = PlatOwnArgs(static_cast<uint16_t>(Num(a[0])));
  sd.PgmInputs = PlatOwnArgs(static_cast<uint16_t>(Num(a[1])));
  sd.TermQ = FarPtr{qsel, 0};
  sd.SessionType = 3;
  uint16_t session = 0, pid = 0;
  uint16_t rc = DosStartSession(&sd, &session, &pid);
  if (rc != 0) {
    Say("rc " + std::to_string(rc));
    StopProgram(0);
  }
  REQUESTDATA request{};
  uint16_t length = 0;
  FarPtr element{0, 0};
  uint8_t priority = 0;
  if (DosReadQueue(hq, &request, &length, &element, 0, 0, &priority, nullptr) != 0) StopProgram(9);
  const auto* end = static_cast<const TERMQELEMENT*>(PlatResolve(element));
  PlatLeaveSessions();
  Say("result " + std::to_string(end->resultCode));
  StopProgram(0);
}

// startsession NAME: starts NAME as a related session without a termination queue, says
// "rc N", then waits for the end of standard input.
void CmdStartSession(char** a, int n) {
  if (n < 1) return;
  char name[128] = {}, inputs[2] = {};
  std::strncpy(name, a[0], sizeof name - 1);
  uint16_t selName = 0, selInputs = 0;
  PlatAliasSeg(name, sizeof name, &selName);
  PlatAliasSeg(inputs, sizeof inputs, &selInputs);
  STARTDATA sd{};
  sd.Length = sizeof sd;
  sd.Related = 1;
  sd.PgmName = FarPtr{selName, 0};
  sd.PgmInputs = FarPtr{selInputs, 0};
  sd.InheritOpt = 1;
  sd.SessionType = SESSION_TYPE_PM;
  uint16_t session = 0, pid = 0;
  Say("rc " + std::to_string(DosStartSession(&sd, &session, &pid)));
  char buf[64];
  uint16_t got = 0;
  while (DosRead(0, buf, sizeof buf, &got) == 0 && got > 0) {
  }
  StopProgram(0);
}

// twosessions FIRST SECOND PARMS: FIRST as a related session, to its end (through the queue),
// then SECOND with the parameter text PARMS; says "second" once SECOND runs, then waits for
// the end of standard input.
void CmdTwoSessions(char** a, int n) {
  if (n < 3) return;
  static char queue[] = "\\QUEUES\\HARNESS2";
  uint16_t hq = 0, qsel = 0;
  if (DosCreateQueue(&hq, 0, queue) != 0 || PlatAliasSeg(queue, sizeof queue, &qsel) != 0) StopProgram(9);
  static char first[128], second[128], parms[256], none[2];
  std::strncpy(first, a[0], sizeof first - 1);
  std::strncpy(second, a[1], sizeof second - 1);
  std::strncpy(parms, a[2], sizeof parms - 1);
  auto start = [&](char* name, char* inputs, size_t room) {
    uint16_t selName = 0, selInputs = 0;
    PlatAliasSeg(name, 128, &selName);
    PlatAliasSeg(inputs, static_cast<uint32_t>(room), &selInputs);
    STARTDATA sd{};
    sd.Length = sizeof sd;
    sd.Related = 1;
    sd.PgmName = FarPtr{selName, 0};
    sd.PgmInputs = FarPtr{selInputs, 0};
    sd.TermQ = FarPtr{qsel, 0};
    sd.SessionType = SESSION_TYPE_PM;
    uint16_t session = 0, pid = 0;
    if (DosStartSession(&sd, &session, &pid) != 0) StopProgram(9);
  };
  start(first, none, sizeof none);
  REQUESTDATA request{};
  uint16_t length = 0;
  FarPtr element{0, 0};
  uint8_t priority = 0;
  if (DosReadQueue(hq, &request, &length, &element, 0, 0, &priority, nullptr) != 0) StopProgram(9);
  start(second, parms, sizeof parms);
  Say("second");
  char buf[64];
  uint16_t got = 0;
  while (DosRead(0, buf, sizeof buf, &got) == 0 && got > 0) {
  }
  StopProgram(0);
}

// Each command ends the program; one that returns could not make sense of its arguments.
struct Command {
  const char* name;
  void (*run)(char** args, int count);
};

const Command kCommands[] = {
    {"exit", CmdExit},
    {"conwrite", CmdConWrite},
    {"stdprobe", CmdStdProbe},
    {"readline", CmdReadLine},
    {"readlines", CmdReadLines},
    {"prompt", CmdPrompt},
    {"conwrite-ticking", CmdConWriteTicking},
    {"kbdstring", CmdKbdString},
    {"pollkey", CmdPollKey},
    {"readkey", CmdReadKey},
    {"programerror", CmdProgramError},
    {"programerrorrc", CmdProgramErrorRc},
    {"append-overflow", CmdAppendOverflow},
    {"substring-negative", CmdSubstringNegative},
    {"version", CmdVersion},
    {"modules", CmdModules},
    {"runprogram", CmdRunProgram},
    {"args", CmdArgs},
    {"argslength", CmdArgsLength},
    {"getenv", CmdGetEnv},
    {"pathafterenv", CmdPathAfterEnv},
    {"freeseg-twice", CmdFreeSegTwice},
    {"pointervalue", CmdPointerValue},
    {"register", CmdRegister},
    {"errexit", CmdErrorExit},
    {"hexdump", CmdHexDump},
    {"errexit-far", CmdErrorExitFar},
    {"outwrite", CmdOutWrite},
    {"clskeyboard", CmdClsKeyboard},
    {"cls", CmdCls},
    {"argword", CmdArgWord},
    {"ownstart", CmdOwnStart},
    {"startsession", CmdStartSession},
    {"twosessions", CmdTwoSessions},
};

}  // namespace

// unstarted-message RC: the message for RC asked before any module has started, when no
// routine is registered yet.
void UnstartedMessage(char** a) {
  LSTRING<127> msg;
  uint16_t msgClass = 99;
  bool found = true;
  GetErrorMessage(static_cast<uint16_t>(Num(a[0])), msg, msgClass, found);
  Say(S(msg) + " class " + std::to_string(msgClass) + (found ? " found" : " not found"));
  StopProgram(0);
}

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "unstarted-message") == 0) UnstartedMessage(argv + 2);
  DriverStartModules();
  if (argc < 2) StopProgram(2);
  for (const Command& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) c.run(argv + 2, argc - 2);
  Say("unknown command");
  StopProgram(2);
}
