// Program errors, termination, console output and the keyboard, in real processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

TEST(ProgramError, WritesOneLineAfterAnEmptyOneAndEndsWith126) {
  std::string longDetail(150, 'd');
  struct Row {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{"programerror", "", "", "0", "0"}, "Program error"},
      {{"programerror", "SYSENV", "", "3", "0"}, "Program error 3 in module SYSENV"},
      {{"programerror", "SYSMEM", "TEXT", "0", "5"}, "Program error in module SYSMEM: TEXT, RC = 5"},
      {{"programerror", "M", "D", "-2", "65535"}, "Program error -2 in module M: D, RC = -1"},
      {{"programerror", "SYSCTL", longDetail, "0", "20"},
       ("Program error in module SYSCTL: " + longDetail).substr(0, 127)},
      {{"programerrorrc", "SYSFIO", "3014", "detail"},
       "Program error in module SYSFIO, RC = 3014, detail"},
      {{"programerrorrc", "", "0", ""}, "Program error"},
  };
  for (const Row& row : rows) {
    kt::Result r = kt::Harness(row.args);
    EXPECT_EQ(r.code, 126) << row.line;
    EXPECT_EQ(r.out, "\n" + row.line + "\n");
  }
}

TEST(StopProgram, EndsWithTheLowEightBits) {
  EXPECT_EQ(kt::Harness({"exit", "0"}).code, 0);
  EXPECT_EQ(kt::Harness({"exit", "3"}).code, 3);
  EXPECT_EQ(kt::Harness({"exit", "259"}).code, 3);
}

// The harness writes with its standard output on the given descriptor set-up.
int ConWriteExit(const std::string& setup) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setup == "full") {
      int fd = open("/dev/full", O_WRONLY);
      dup2(fd, 1);
    } else {
      int p[2];
      if (pipe(p) != 0) _exit(99);
      close(p[0]);
      dup2(p[1], 1);
    }
    execl(kt::kHarness.c_str(), kt::kHarness.c_str(), "conwrite", "text", nullptr);
    _exit(98);
  }
  int st = 0;
  if (!kt::WaitChild(pid, st)) return -2;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 200 + WTERMSIG(st);
}

TEST(ConWrite, AFailedWriteEndsTheProcessWithTheSystemsCode) {
  EXPECT_EQ(ConWriteExit("full"), 112);         // disk full
  EXPECT_EQ(ConWriteExit("closed-pipe"), 109);  // broken pipe, no SIGPIPE death
}

// 32767 bytes in one ConWrite into a pipe of 4 KiB that is read slowly, while a timer signal
// cuts the writes short every 20 ms: every byte arrives, once and in order.
TEST(ConWrite, ATimerSignalNeverShortensTheWrite) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[0], F_SETPIPE_SZ, 4096);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 1);
    execl(kt::kHarness.c_str(), kt::kHarness.c_str(), "conwrite-ticking", "32767", nullptr);
    _exit(98);
  }
  close(p[1]);
  std::string got;
  char buf[1024];
  for (;;) {
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    usleep(4000);  // the slow reader: the writer fills the pipe and waits, again and again
  }
  close(p[0]);
  int st = 0;
  ASSERT_TRUE(kt::WaitChild(pid, st));
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0);
  std::string want(32767, '\0');
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>(i % 251);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// The harness under a pseudo-terminal, with standard input from a file that must not be read.
struct Keyboard : ::testing::Test {
  kt::TempDir dir;
  kt::Proc p;
  void Begin(std::vector<std::string> args, bool lineMode = false) {
    kt::SpawnOptions o;
    o.argv = args;
    o.argv.insert(o.argv.begin(), kt::kHarness);
    o.terminal = true;
    o.lineMode = lineMode;
    o.in = kt::Io::File;
    o.inFile = dir.File("stdin.txt", "from standard input\n");
    ASSERT_TRUE(kt::Start(o, p));
  }
};

TEST_F(Keyboard, ReadLineTakesTheTypedLineAndNotStandardInput) {
  Begin({"readline", "127"});
  kt::Type(p, "hello worx\x7Fld\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 0);
  EXPECT_EQ(p.outText, "\n[hello world]\n");
  EXPECT_EQ(p.ttyText, "hello worx\b \bld");  // its own echo; Enter is not echoed
}

// The terminal goes back to the way it was once the line is read.
TEST_F(Keyboard, ReadLineLeavesTheTerminalAsItFoundIt) {
  Begin({"readline", "127"}, true);
  kt::Type(p, "typed\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "\n[typed]\n");
  termios t{};
  ASSERT_EQ(tcgetattr(p.master, &t), 0);
  EXPECT_EQ(t.c_lflag & ICANON, static_cast<tcflag_t>(ICANON));
  EXPECT_EQ(t.c_iflag & ICRNL, static_cast<tcflag_t>(ICRNL));
}

// A hang-up that does not end the program ends the line typed so far, which is read as if
// Enter had ended it.
TEST_F(Keyboard, AHangUpEndsTheTypedLine) {
  Begin({"readline", "127", "nohup"});
  kt::Type(p, "half a line");
  ASSERT_TRUE(kt::WaitTty(p, "half a line"));
  close(p.master);
  p.master = -1;
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "\n[half a line]\n");
}

// The keyboard call itself keeps to its buffer: the characters past it are dropped.
TEST_F(Keyboard, TheKeyboardLineKeepsToItsBuffer) {
  Begin({"kbdstring", "4"});
  kt::Type(p, "abcdef\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "4 [abcd] #\n");
}

// A CR LF typed or pasted ends one line, also when its LF comes in a later read; an LF alone
// ends a line as well.
TEST(KeyboardLines, ACrLfEndsOneLine) {
  struct Piece {
    std::string keys;
    std::string shownAfter;  // waited for before the next piece is typed
  };
  const std::vector<Piece> rows[] = {
      {{"one\r\ntwo\r\n", ""}},
      {{"one\r", "[one]"}, {"\ntwo\r", ""}},
      {{"one\n", "[one]"}, {"two\n", ""}},
  };
  for (const std::vector<Piece>& row : rows) {
    kt::TempDir dir;
    kt::SpawnOptions o;
    o.argv = {kt::kHarness, "readlines", "2"};
    o.terminal = true;
    o.in = kt::Io::File;
    o.inFile = dir.File("stdin.txt", "from standard input\n");
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    for (const Piece& piece : row) {
      kt::Type(p, piece.keys);
      if (!piece.shownAfter.empty()) {
        ASSERT_TRUE(kt::WaitOut(p, piece.shownAfter));
      }
    }
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(p.outText, "\n[one]\n\n[two]\n") << kt::Hex(row[0].keys);
  }
}

TEST_F(Keyboard, ReadLineCutsALongLineToTheCapacity) {
  Begin({"readline", "10"});
  kt::Type(p, "abcdefghijklmnopqrst\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "\n[abcdefghij]\n");
}

TEST_F(Keyboard, PollKeyAnswersAtOnceWithoutAKeyAndLeavesItsArgument) {
  Begin({"pollkey"});
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "nokey ?\n");
}

TEST_F(Keyboard, PollKeyTakesAWaitingKey) {
  Begin({"pollkey", "wait"});
  ASSERT_TRUE(kt::WaitOut(p, "ready"));
  kt::Type(p, "x");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "ready\nkey x\n");
}

TEST_F(Keyboard, ReadKeyWaitsForAKey) {
  Begin({"readkey"});
  ASSERT_TRUE(kt::WaitOut(p, "ready"));
  kt::Type(p, "q");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "ready\nkey q\n");
}

TEST(RunProgram, RunsARealProgramAndGivesItsResult) {
  kt::Result r = kt::Harness({"runprogram", "sh", "-c \"exit 5\""});
  EXPECT_EQ(r.out, "rc 0 result 5 term 0\n");
  r = kt::Harness({"runprogram", "kestravo-no-such-program", ""});
  EXPECT_EQ(r.out, "rc 2 result 0 term 0\n");
}

TEST(RunProgram, AProgramTextOf127RunsAndOf128IsTooLong) {
  kt::TempDir dir;
  std::string path = dir.path + "/";
  path += std::string(127 - path.size(), 'p');
  ASSERT_EQ(symlink("/bin/true", path.c_str()), 0);
  kt::Result r = kt::Harness({"runprogram", path, ""});
  EXPECT_EQ(r.out, "rc 0 result 0 term 0\n");
  r = kt::Harness({"runprogram", path + "x", ""});
  EXPECT_EQ(r.out, "rc 3000 result 0 term 0\n");
  r = kt::Harness({"runprogram", "sh", std::string(330, 'a')});
  EXPECT_EQ(r.out, "rc 3000 result 0 term 0\n");
}

// The argument block holds 320 bytes: "true", NUL, the arguments, NUL and the closing NUL.
TEST(RunProgram, TheArgumentBlockHoldsItsLastZeroByte) {
  EXPECT_EQ(kt::Harness({"runprogram", "true", std::string(313, 'a')}).out, "rc 0 result 0 term 0\n");
  EXPECT_EQ(kt::Harness({"runprogram", "true", std::string(314, 'a')}).out,
            "rc 3000 result 0 term 0\n");
}

// Buffered output that no line end flushed still reaches the screen when the program stops.
TEST(StopProgram, WritesWhatIsStillBuffered) {
  kt::Result r = kt::Harness({"outwrite", "no line end"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "no line end");
}

// A console write that the system takes only in part (here: a file size limit cuts it) ends
// the program with 32767, of which the exit status keeps the low byte.
TEST(Console, AShortWriteEndsTheProgramWith32767) {
  kt::TempDir dir;
  std::string out = dir.File("out.txt");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_TRUNC);
    dup2(fd, 1);
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{10, 10};
    setrlimit(RLIMIT_FSIZE, &lim);
    execl(kt::kHarness.c_str(), kt::kHarness.c_str(), "conwrite", "a text longer than ten bytes",
          static_cast<char*>(nullptr));
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 32767 & 0xFF);
  std::ifstream f(out);
  std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "a text lon");
}

}  // namespace
