// Starting programs: DosExecPgm runs a program to its end and gives its result, also the end
// by a signal, and a text without an interpreter line runs in the shell. The start record:
// each field is read only from a record whose Length holds it; the whole process id of the
// session started last.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/harness.h"

namespace {

TEST(Programs, ExecRunsToItsEndAndGivesTheResult) {
  uint16_t sel, off;
  ASSERT_EQ(DosGetEnv(&sel, &off), 0);
  char block[] = "sh\0-c \"exit 7\"\0";
  char failing[128];
  RESULTCODES codes{};
  ASSERT_EQ(DosExecPgm(failing, sizeof failing, 0, block, FarPtr{sel, 0}, &codes, "sh"), 0);
  EXPECT_EQ(codes.codeResult, 7);
  EXPECT_EQ(codes.codeTerminate, 0);
  // A signal's end: 128 and its number, a trap for the faults, killed for the others.
  struct Row {
    int sig;
    uint16_t termination;
  } rows[] = {{SIGKILL, TC_KILLED}, {SIGTERM, TC_KILLED}, {SIGSEGV, TC_TRAP}, {SIGBUS, TC_TRAP},
              {SIGILL, TC_TRAP}, {SIGFPE, TC_TRAP}};
  for (const Row& r : rows) {
    std::string killed = "sh";
    killed += '\0';
    killed += "-c \"kill -" + std::to_string(r.sig) + " $$\"";
    killed += '\0';
    codes = RESULTCODES{};
    ASSERT_EQ(DosExecPgm(failing, sizeof failing, 0, killed.data(), FarPtr{sel, 0}, &codes, "sh"), 0);
    EXPECT_EQ(codes.codeResult, 128 + r.sig) << r.sig;
    EXPECT_EQ(codes.codeTerminate, r.termination) << r.sig;
  }
}

// A file that the system will not run but that holds text is a script for the shell, as the
// exec family has it: it gets its arguments, and its end is the program's end.
TEST(Programs, TextWithoutAnInterpreterLineRunsInTheShell) {
  kt::TempDir dir;
  uint16_t sel, off;
  ASSERT_EQ(DosGetEnv(&sel, &off), 0);
  struct Row {
    const char* what;
    std::string content;
    uint16_t code;
    uint16_t result;
  } rows[] = {
      {"a script", "exit $(($1 + $2))\n", 0, 7},
      {"an empty file", "", 0, 0},
      {"a first line longer than the look", "x=" + std::string(200, 'a') + "; exit 5\n", 0, 5},
      {"a zero byte after the first line", std::string("exit 6\n\0\0", 9), 0, 6},
      {"a zero byte in the first line", std::string("exit 6\0\n", 8), 193, 0},
  };
  int k = 0;
  for (const Row& r : rows) {
    std::string file = dir.File("s" + std::to_string(k++), r.content);
    chmod(file.c_str(), 0755);
    std::string block = file;
    block.append("\0" "3 4\0", 6);
    char failing[128];
    RESULTCODES codes{};
    EXPECT_EQ(DosExecPgm(failing, sizeof failing, 0, block.data(), FarPtr{sel, 0}, &codes, file.c_str()),
              r.code)
        << r.what;
    EXPECT_EQ(codes.codeResult, r.result) << r.what;
  }
}

// A start record for /bin/true, of the given length and session type, with a garbage
// environment address beyond the shortest length.
uint16_t StartWith(uint16_t length, uint16_t sessionType, uint16_t* sel) {
  static const char name[] = "/bin/true";
  if (PlatAliasSeg(name, sizeof name, sel) != 0) return 0xFFFF;
  STARTDATA sd;
  std::memset(&sd, 0, sizeof sd);
  sd.Length = length;
  sd.PgmName = FarPtr{*sel, 0};
  sd.Environment = FarPtr{0xBEEF, 0};  // no segment: refused wherever it is read
  sd.SessionType = sessionType;
  uint16_t session = 0, pid = 0;
  return DosStartSession(&sd, &session, &pid);
}

TEST(StartRecord, FieldsBeyondTheLengthAreNotRead) {
  struct Row {
    uint16_t length;
    uint16_t sessionType;
    uint16_t code;
  } rows[] = {
      {STARTDATA_LEN_BASIC - 2, SESSION_TYPE_WINDOW, ERROR_INVALID_PARAMETER},
      {STARTDATA_LEN_BASIC, 99, 0},             // neither Environment nor SessionType read
      {STARTDATA_LEN_INHERIT, 99, ERROR_INVALID_PARAMETER},  // Environment read, type not
      {STARTDATA_LEN_FULL, 99, ERROR_INVALID_PARAMETER},     // the type is read
  };
  for (const Row& r : rows) {
    uint16_t sel = 0;
    EXPECT_EQ(StartWith(r.length, r.sessionType, &sel), r.code) << r.length;
    DosFreeSeg(sel);
  }
}

// Texts of the record are read only inside their segments: a name or an environment that
// does not end there is refused, and nothing is started.
TEST(StartRecord, TextsMustEndInsideTheirSegments) {
  static const char named[] = "/bin/true";
  struct Row {
    const char* name;
    size_t nameSize;
    const char* env;  // nullptr: no environment
    size_t envSize;
    uint16_t code;
  } rows[] = {
      {named, sizeof named, nullptr, 0, 0},
      {named, sizeof named - 1, nullptr, 0, ERROR_INVALID_PARAMETER},  // no NUL in the segment
      {named, sizeof named, "A=1\0\0", 5, 0},
      {named, sizeof named, "A=1\0", 4, ERROR_INVALID_PARAMETER},  // no closing empty string
      {named, sizeof named, "A=1", 3, ERROR_INVALID_PARAMETER},
  };
  for (const Row& r : rows) {
    uint16_t nameSel = 0, envSel = 0;
    ASSERT_EQ(PlatAliasSeg(r.name, static_cast<uint32_t>(r.nameSize), &nameSel), 0);
    if (r.env != nullptr) {
      ASSERT_EQ(PlatAliasSeg(r.env, static_cast<uint32_t>(r.envSize), &envSel), 0);
    }
    STARTDATA sd;
    std::memset(&sd, 0, sizeof sd);
    sd.Length = STARTDATA_LEN_INHERIT;
    sd.PgmName = FarPtr{nameSel, 0};
    sd.Environment = FarPtr{envSel, 0};
    uint16_t session = 0, pid = 0;
    EXPECT_EQ(DosStartSession(&sd, &session, &pid), r.code) << r.nameSize << " " << r.envSize;
    DosFreeSeg(nameSel);
    if (envSel != 0) DosFreeSeg(envSel);
  }
}

// A start record may name words of our own argv: the program as given, and arguments that go
// to it exactly, of any length, never joined into a text and split again.
TEST(StartRecord, WordsOfOurOwnArgvGoToTheProgramExactly) {
  const std::string big(100000, 'b');
  struct Row {
    std::vector<std::string> args;  // after the harness's name
    std::string out;
  } rows[] = {
      {{"ownstart", "4", "5", kt::kTestChild, "args", "two words", "", "q\"uote", big},
       "[two words]\n[]\n[q\"uote]\n[" + big + "]\nresult 0\n"},
      {{"ownstart", "4", "5", kt::kTestChild}, "result 2\n"},  // no arguments
      {{"ownstart", "4", "6", kt::kTestChild}, "rc 87\n"},  // beyond our last word
      {{"ownstart", "9", "5", kt::kTestChild}, "rc 87\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(kt::Harness(r.args).out, r.out) << r.args.size();
}

TEST(ArgWord, OurOwnWordsWholeOrCut) {
  EXPECT_EQ(kt::Harness({"argword", "3", "hello world"}).out, "[hello world] [hel] 11 11\n");
  EXPECT_EQ(kt::Harness({"argword", "3", ""}).out, "[] [] 0 0\n");
  EXPECT_EQ(kt::Harness({"argword", "1"}).out, "[argword] [arg] 7 7\n");
  EXPECT_EQ(kt::Harness({"argword", "3"}).out, "rc 87\n");
}

// The start's processId holds the low 16 bits of the program's process id; the whole id is
// kept for the session started last and asked for by that session's id.
TEST(StartSession, TheWholeProcessIdOfTheLastSession) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // the write end is inherited by the program
  static const char name[] = "/bin/sh";
  const std::string inputs = "-c \"echo $$ >&" + std::to_string(fds[1]) + "\"";
  uint16_t nameSel = 0, inputSel = 0;
  ASSERT_EQ(PlatAliasSeg(name, sizeof name, &nameSel), 0);
  ASSERT_EQ(PlatAliasSeg(inputs.c_str(), static_cast<uint32_t>(inputs.size() + 1), &inputSel), 0);
  STARTDATA sd;
  std::memset(&sd, 0, sizeof sd);
  sd.Length = STARTDATA_LEN_BASIC;
  sd.PgmName = FarPtr{nameSel, 0};
  sd.PgmInputs = FarPtr{inputSel, 0};
  uint16_t session = 0, pid16 = 0;
  uint16_t rc = DosStartSession(&sd, &session, &pid16);
  close(fds[1]);
  DosFreeSeg(nameSel);
  DosFreeSeg(inputSel);
  ASSERT_TRUE(rc == 0 || rc == ERROR_SMG_START_IN_BACKGROUND) << rc;
  std::string said;  // the program's own process id, to the end of the pipe
  char buf[64];
  for (pollfd f{fds[0], POLLIN, 0}; poll(&f, 1, 20000) == 1;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  uint32_t whole = 0;
  ASSERT_EQ(PlatSessionProcessId(session, &whole), 0);
  EXPECT_EQ(std::to_string(whole) + "\n", said);
  EXPECT_EQ(pid16, static_cast<uint16_t>(whole));
  uint32_t other = 7;
  EXPECT_EQ(PlatSessionProcessId(static_cast<uint16_t>(session + 1), &other), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PlatSessionProcessId(static_cast<uint16_t>(session - 1), &other), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(other, 7u);
}

}  // namespace
