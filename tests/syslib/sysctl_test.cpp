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
#include "tests/support/screen.h"
#include "tests/support/terminal.h"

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

// The harness writes with its standard output on the given descriptor set-up, in a session
// of its own (no terminal: what it says goes to standard error, a pipe here).
struct ConWriteEnd {
  int code;
  std::string said;
};
ConWriteEnd ConWriteExit(const std::string& setup) {
  int e[2];
  if (pipe(e) != 0) return {-3, ""};
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(e[1], 2);
    if (setup == "full") {
      int fd = open("/dev/full", O_WRONLY);
      dup2(fd, 1);
    } else {
      int p[2];
      if (pipe(p) != 0) _exit(99);
      close(p[0]);
      dup2(p[1], 1);
    }
    kt::DefaultSignals();
    execl(kt::kHarness.c_str(), kt::kHarness.c_str(), "conwrite", "text", nullptr);
    _exit(98);
  }
  close(e[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = read(e[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  close(e[0]);
  int st = 0;
  if (!kt::WaitChild(pid, st)) return {-2, said};
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 200 + WTERMSIG(st), said};
}

// A reader that has gone ends us quietly, as SIGPIPE ends a program in a shell pipeline; any
// other failure is said where it can be seen and ends us as an error exit.
TEST(ConWrite, AFailedWriteEndsTheProcessWithADocumentedCode) {
  ConWriteEnd full = ConWriteExit("full");
  EXPECT_EQ(full.code, 127);
  EXPECT_EQ(full.said, "ERROR: Write to standard output failed, RC = 20112\n");
  ConWriteEnd gone = ConWriteExit("closed-pipe");
  EXPECT_EQ(gone.code, 141);  // not a death by SIGPIPE either
  EXPECT_EQ(gone.said, "");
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
    kt::DefaultSignals();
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
  EXPECT_EQ(p.outText, "[hello world]\n");
  EXPECT_EQ(p.ttyText, "hello worx\b \bld\n");  // its own echo, then the line end
}

// The terminal goes back to the way it was once the line is read.
TEST_F(Keyboard, ReadLineLeavesTheTerminalAsItFoundIt) {
  Begin({"readline", "127"}, true);
  kt::Type(p, "typed\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "[typed]\n");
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
  EXPECT_EQ(p.outText, "[half a line]\n");
}

// Without a terminal there is no keyboard to answer: the line is empty (as Ctrl-D on an empty
// line makes it), never read from standard input, and its line end goes to standard error,
// the screen without a terminal.
TEST(KeyboardMissing, ReadLineWithoutATerminalIsAnEmptyLine) {
  kt::TempDir dir;
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "readline", "127"};
  o.in = kt::Io::File;
  o.inFile = dir.File("stdin.txt", "from standard input\n");
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));  // in a session of its own: no controlling terminal
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 0);
  EXPECT_EQ(p.outText, "[]\n");
  EXPECT_EQ(p.errText, "\n");
}

// The keyboard call itself keeps to its buffer: the characters past it are dropped.
// The keys of a line as readline's users know them; each answer is what the screen shows.
TEST(KeyboardEditing, TheAnswerIsWhatTheScreenShows) {
  const std::string left = "\x1b[D", right = "\x1b[C", home = "\x1b[H", end = "\x1b[F";
  const std::string e = "\xC3\xA9";           // a character of two bytes
  const std::string euro = "\xE2\x82\xAC";    // of three
  const std::string smile = "\xF0\x9F\x98\x80";  // of four
  struct Row {
    std::string keys, answer;
  } rows[] = {
      {"abcdef" + left + left + left + "X", "abcXdef"},
      {"abcdef\x1bOD\x1bOD\x02X", "abcXdef"},                  // the other Lefts, Ctrl-B
      {"abcdef" + left + left + right + "X", "abcdeXf"},
      {"abcdef\x02\x02\x06X", "abcdeXf"},                      // Ctrl-F
      {"bcd" + home + "a" + end + "e", "abcde"},
      {"bcd\x1bOHa\x1bOFe", "abcde"},
      {"bcd\x1b[1~a\x1b[4~e", "abcde"},
      {"bcd\x1b[7~a\x1b[8~e", "abcde"},
      {"bcd\x01" "a\x05" "e", "abcde"},                         // Ctrl-A, Ctrl-E
      {"abcd" + home + "\x1b[3~", "bcd"},                       // Delete
      {"abcd" + left + "\x1b[3~\x1b[3~", "abc"},               // Delete at the end: nothing
      {"abcd" + home + "\x04", "bcd"},                          // Ctrl-D deletes on a line
      {"abcd" + left + "\x7F\x08", "ad"},                       // Backspace, Ctrl-H
      {"abc def" + left + left + left + "\x15", "def"},         // Ctrl-U: before the cursor
      {"abc def\x15", ""},
      {"abc def" + left + left + left + "\x0B", "abc "},        // Ctrl-K: after it
      {"abc def\x17", "abc "},                                  // Ctrl-W: the word before
      {"abc def  \x17", "abc "},
      {"abc def" + left + left + "\x17", "abc ef"},
      {"one two\x17\x17three", "three"},
      // Keys of no use here, and sequences with modifiers, are taken whole and ignored.
      {"ab\x1b[A\x1b[B\x1b[1;5C\x1b[15~\x1bOP\x1b[200~\tc\x1bx", "abc"},
      {std::string("a\0\x07\x0C" "b", 5), "ab"},
      // Characters of several bytes move and go as one.
      {"a" + e + "b" + left + left + "X", "aX" + e + "b"},
      {"x" + e + "y" + left + "\x7F", "xy"},
      {e + "a" + home + "\x1b[3~", "a"},
      {"a" + euro + smile + left + "\x7F" + end + "z", "a" + smile + "z"},
      {"w " + e + e + "\x17v", "w v"},
      // Bytes that are no character of UTF-8 are dropped.
      {"a\xFF\x80" "b", "ab"},
      {"a\xC3" "b", "ab"},
  };
  for (const Row& r : rows) {
    kt::TempDir dir;
    kt::SpawnOptions o;
    o.argv = {kt::kHarness, "readline", "127"};
    o.terminal = true;
    o.in = kt::Io::File;
    o.inFile = dir.File("stdin.txt", "from standard input\n");
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    kt::Type(p, r.keys + "\r");
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(p.outText, "[" + r.answer + "]\n") << kt::Hex(r.keys);
    std::string shown = r.answer;  // the screen shows no blanks at a line's end
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(kt::ShownLine(p.ttyText), shown) << kt::Hex(r.keys) << " " << kt::Hex(p.ttyText);
  }
}

// Esc alone (nothing follows it at once) clears the line; Ctrl-D on an empty line ends it.
TEST_F(Keyboard, EscClearsTheLineAndCtrlDEndsAnEmptyOne) {
  Begin({"readlines", "2"});
  kt::Type(p, "abc\x1b");
  ASSERT_TRUE(kt::WaitTty(p, "abc\b\b\b   \b\b\b"));
  kt::Type(p, "xy\r\x04");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "[xy]\n[]\n");
  EXPECT_EQ(kt::ShownLine(p.ttyText), "xy");
}

// At the capacity a key is refused with a bell and not shown: the answer is all there is.
TEST(KeyboardEditing, KeysBeyondTheCapacityAreRefused) {
  struct Row {
    std::vector<std::string> args;
    std::string keys, out;
  } rows[] = {
      {{"readline", "127"}, std::string(130, 'k'), "[" + std::string(127, 'k') + "]\n"},
      {{"readline", "10"}, std::string(9, 'k') + "\xC3\xA9z", "[kkkkkkkkkz]\n"},
      {{"kbdstring", "128"}, std::string(130, 'k'), "128 [" + std::string(128, 'k') + "] #\n"},
  };
  for (const Row& r : rows) {
    kt::TempDir dir;
    kt::SpawnOptions o;
    o.argv = {kt::kHarness};
    o.argv.insert(o.argv.end(), r.args.begin(), r.args.end());
    o.terminal = true;
    o.in = kt::Io::DevNull;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    kt::Type(p, r.keys + "\r");
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(p.outText, r.out) << r.args[1];
    std::string shown = r.out.substr(r.out.find('[') + 1);
    shown = shown.substr(0, shown.find(']'));
    EXPECT_EQ(kt::ShownLine(p.ttyText), shown) << r.args[1];
    size_t bells = 0;
    for (char c : p.ttyText) bells += c == '\a';
    EXPECT_GE(bells, 1u) << r.args[1];
  }
}

// Where the terminal tells its width and the cursor's place, a line longer than a row is
// edited across the rows it wraps onto.
TEST(KeyboardEditing, ALongLineIsEditedAcrossItsRows) {
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "readline", "127"};
  o.terminal = true;
  o.columns = 20;
  o.env = {"TERM=xterm"};
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitTty(p, "\x1b[6n"));
  kt::Type(p, "\x1b[1;6R");  // the answer: row 1, column 6
  std::string line;
  for (int i = 0; i < 45; ++i) line += static_cast<char>('a' + i % 26);
  std::string keys = line + "\x1b[H" "X" "\x1b[F" "Y";
  for (int i = 0; i < 25; ++i) keys += "\x1b[D";
  keys += "\x7F" "Z";
  kt::Type(p, keys + "\r");
  ASSERT_TRUE(kt::Finish(p));
  std::string want = "X" + line + "Y";
  want.erase(want.size() - 26, 1);
  want.insert(want.size() - 25, "Z");
  EXPECT_EQ(p.outText, "[" + want + "]\n");
  kt::Screen s;
  s.width = 20;
  s.col = 5;
  s.Feed(p.ttyText);
  EXPECT_EQ(s.Text(0, 3, 5), want) << kt::Hex(p.ttyText);

  // A line that fills its row to the last column, then a move: the cursor is counted on the
  // next row, where the terminal puts the next character.
  kt::Proc q;
  ASSERT_TRUE(kt::Start(o, q));
  ASSERT_TRUE(kt::WaitTty(q, "\x1b[6n"));
  kt::Type(q, "\x1b[1;6R" + std::string(15, 'f') + "\x1b[HX\r");
  ASSERT_TRUE(kt::Finish(q));
  EXPECT_EQ(q.outText, "[X" + std::string(15, 'f') + "]\n");
  kt::Screen t;
  t.width = 20;
  t.col = 5;
  t.Feed(q.ttyText);
  EXPECT_EQ(t.Text(0, 2, 5), "X" + std::string(15, 'f')) << kt::Hex(q.ttyText);
}

// Keys typed before the terminal's answer to where the cursor is are kept, in order, escape
// sequences included.
TEST(KeyboardEditing, KeysTypedBeforeTheTerminalsAnswerAreKept) {
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "readline", "127"};
  o.terminal = true;
  o.columns = 20;
  o.env = {"TERM=xterm"};
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitTty(p, "\x1b[6n"));
  kt::Type(p, "QR\x1b[D\x1b[1;3R" "P\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "[QPR]\n");
}

// ---- a prompt after a stop and a continue ----

const std::string kPrompt = "NAME - ";
const std::string kLetters = "abcdefghijklmnopqrstuvwxyzabcd";  // 30: wraps after the prompt

// The harness's prompt kPrompt before each of count lines, at a terminal of 20 columns and
// 24 rows (or a dumb one) whose part the test plays.
struct Prompting {
  kt::TempDir dir;
  kt::Proc p;
  kt::Terminal t{p, 20, 24};
  size_t mark = 0;  // the bytes that the terminal took before the continue

  void Begin(int count, const std::string& term = "xterm") {
    kt::SpawnOptions o;
    o.argv = {kt::kHarness, "prompt", kPrompt, std::to_string(count)};
    o.terminal = true;
    o.columns = 20;
    o.env = {"TERM=" + term};
    o.in = kt::Io::File;
    o.inFile = dir.File("stdin.txt", "from standard input\n");
    ASSERT_TRUE(kt::Start(o, p));
  }
  // Stops the program (by SIGSTOP: a group that no shell looks after is not stopped by
  // SIGTSTP), lets the screen take others (what other programs wrote meanwhile) and
  // continues it.
  void StopAndContinue(const std::string& others = "") {
    ASSERT_EQ(kill(p.pid, SIGSTOP), 0);
    ASSERT_TRUE(kt::Await([&] { return kt::StateOf(p.pid) == 'T'; }));
    t.Take();
    t.Feed(others);
    mark = t.written.size();
    ASSERT_EQ(kill(p.pid, SIGCONT), 0);
  }
  // What the program wrote to the terminal after the continue.
  std::string SinceContinue() const { return t.written.substr(mark); }
};

// Keys typed after a continue before the terminal answers where the cursor is are the
// line's next keys, taken at once and in their order: no later key has to come first.
TEST(KeyboardAfterAStop, KeysTypedBeforeTheTerminalAnswersAreTakenFirstAndInOrder) {
  struct Row {
    std::string beforeFirstAnswer, beforeSecondAnswer, line;
  } rows[] = {
      {" Z\r", "", "abc Z"},
      {"", " Z\r", "abc Z"},
      {" Z", "\r", "abc Z"},
      {"\x1b[D\x1b[DX", "Y\r", "aXYbc"},
      {"\x7F\x7F", "\x1b[H>\r", ">a"},
  };
  for (const Row& r : rows) {
    Prompting s;
    ASSERT_NO_FATAL_FAILURE(s.Begin(2));
    ASSERT_TRUE(s.t.Answer());
    kt::Type(s.p, "abc");
    ASSERT_TRUE(s.t.WaitFor([&] { return s.t.Shows(0, kPrompt + "abc"); })) << kt::Hex(s.t.written);
    ASSERT_NO_FATAL_FAILURE(s.StopAndContinue());
    ASSERT_TRUE(s.t.Answer(r.beforeFirstAnswer));   // where the cursor is after the continue
    ASSERT_TRUE(s.t.Answer(r.beforeSecondAnswer));  // where the prompt ends
    kt::Type(s.p, "Q\r");                          // the next line, typed at once
    ASSERT_TRUE(s.t.Answer());                      // its prompt
    ASSERT_TRUE(kt::Finish(s.p));
    EXPECT_EQ(s.p.outText, "[" + r.line + "]\n[Q]\n") << kt::Hex(r.beforeFirstAnswer + r.beforeSecondAnswer);
  }
}

// After a continue the screen shows the prompt and the line once, with the cursor at its
// character: over themselves where the terminal finds the cursor where the line left it,
// on a row of their own where others wrote meanwhile.
TEST(KeyboardAfterAStop, ThePromptAndTheLineAreShownOnce) {
  std::string x25 = kLetters;
  x25.insert(25, "X");
  struct Row {
    const char* what;
    std::string lead;      // on the screen before the prompt
    std::string keys;      // typed before the stop
    std::string typed;     // the line they make
    int back;              // the characters between the cursor and the line's end
    std::string others;    // written by other programs while the prompt was stopped
    std::string after;     // typed after the continue, before Enter
    std::string line, screen;
  } rows[] = {
      {"in place", "", "abc", "abc", 0, "", "d", "abcd", "NAME - abcd"},
      {"in place, the cursor inside", "", "abc\x1b[D\x1b[D", "abc", 2, "", "X", "aXbc", "NAME - aXbc"},
      {"in place, a prompt inside a row", "left: ", "abc", "abc", 0, "", "d", "abcd",
       "left: NAME - abcd"},
      {"a wrapped line in place", "", kLetters, kLetters, 0, "", "!", kLetters + "!",
       "NAME - abcdefghijklm\nnopqrstuvwxyzabcd!"},
      {"a wrapped line, the cursor on its first row", "", kLetters + "\x1b[H", kLetters, 30, "", "X",
       "X" + kLetters, "NAME - Xabcdefghijkl\nmnopqrstuvwxyzabcd"},
      {"a line that scrolled the screen", std::string(23, '\n'), kLetters, kLetters, 0, "", "!",
       kLetters + "!", "NAME - abcdefghijklm\nnopqrstuvwxyzabcd!"},
      {"a wrapped prompt inside a row that scrolled", std::string(23, '\n') + "left left left: ",
       kLetters, kLetters, 0, "", "!", kLetters + "!",
       "left left left: NAME\n - abcdefghijklmnopq\nrstuvwxyzabcd!"},
      {"elsewhere, at a row's start", "", "abc", "abc", 0, "\r\n$ fg\r\nharness\r\n", "d", "abcd",
       "NAME - abc\n$ fg\nharness\nNAME - abcd"},
      {"elsewhere, inside a row", "", "abc", "abc", 0, "\r\n$ fg\r\nharness", "d", "abcd",
       "NAME - abc\n$ fg\nharness\nNAME - abcd"},
      {"a wrapped line elsewhere", "", kLetters + "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D", kLetters, 5,
       "\r\n$ fg\r\n", "X", x25,
       "NAME - abcdefghijklm\nnopqrstuvwxyzabcd\n$ fg\nNAME - abcdefghijklm\nnopqrstuvwxyXzabcd"},
  };
  for (const Row& r : rows) {
    Prompting s;
    ASSERT_NO_FATAL_FAILURE(s.Begin(1));
    s.t.Feed(r.lead);
    ASSERT_TRUE(s.t.Answer()) << r.what;
    // The prompt and the line, with what their first row held before them.
    std::string shown = r.lead.substr(r.lead.rfind('\n') + 1) + kPrompt + r.typed;
    int first = s.t.answered.everRow - static_cast<int>(shown.size() - r.typed.size()) / 20;
    kt::Type(s.p, r.keys);
    ASSERT_TRUE(s.t.WaitFor([&] { return s.t.Shows(first, shown, r.back); }))
        << r.what << " " << kt::Hex(s.t.written);
    ASSERT_NO_FATAL_FAILURE(s.StopAndContinue(r.others));
    ASSERT_TRUE(s.t.Answer()) << r.what;  // where the cursor is after the continue
    ASSERT_TRUE(s.t.Answer()) << r.what;  // where the prompt ends
    int again = s.t.answered.everRow - static_cast<int>(shown.size() - r.typed.size()) / 20;
    if (!r.others.empty()) shown = kPrompt + r.typed;  // on a row of its own
    ASSERT_TRUE(s.t.WaitFor([&] { return s.t.Shows(again, shown, r.back); }))
        << r.what << " " << kt::Hex(s.SinceContinue());
    std::string since = s.SinceContinue();
    EXPECT_EQ(kt::Occurrences(since, kPrompt), 1u) << r.what << " " << kt::Hex(since);
    EXPECT_EQ(kt::Occurrences(since, r.typed), 1u) << r.what << " " << kt::Hex(since);
    if (r.others.empty()) {
      EXPECT_EQ(again, first) << r.what;  // over itself
    }
    kt::Type(s.p, r.after + "\r");
    ASSERT_TRUE(kt::Finish(s.p)) << r.what;
    s.t.Take();
    EXPECT_EQ(s.p.outText, "[" + r.line + "]\n") << r.what;
    EXPECT_EQ(s.t.Text(), r.screen) << r.what << " " << kt::Hex(s.SinceContinue());
  }
}

// A terminal that tells nothing (a dumb one) or never answers: after a continue the prompt
// and the line are written again from the start of the cursor's row, and keys typed while
// the question waited in vain are taken at once.
TEST(KeyboardAfterAStop, WithoutTheTerminalsAnswerThePromptAndTheLineComeBackOnTheirRow) {
  struct Row {
    std::string term, since;
  } rows[] = {
      {"dumb", "\rNAME - abc Z\n"},
      {"xterm", "\x1b[6n\rNAME - abc Z\n"},  // asked once, never answered
  };
  for (const Row& r : rows) {
    Prompting s;
    ASSERT_NO_FATAL_FAILURE(s.Begin(1, r.term));
    kt::Type(s.p, "abc");
    ASSERT_TRUE(s.t.WaitFor([&] { return s.t.written.find(kPrompt) != std::string::npos &&
                                          s.t.written.size() >= 3 &&
                                          s.t.written.compare(s.t.written.size() - 3, 3, "abc") == 0; }))
        << r.term << " " << kt::Hex(s.t.written);
    size_t asked = s.t.asked.size();
    ASSERT_NO_FATAL_FAILURE(s.StopAndContinue());
    if (r.term == "dumb") {
      ASSERT_TRUE(s.t.WaitFor([&] { return s.SinceContinue().find("abc") != std::string::npos; }))
          << kt::Hex(s.SinceContinue());
    } else {
      ASSERT_TRUE(s.t.WaitFor([&] { return s.t.asked.size() > asked; })) << kt::Hex(s.SinceContinue());
    }
    kt::Type(s.p, " Z\r");
    ASSERT_TRUE(kt::Finish(s.p)) << r.term;
    s.t.Take();
    EXPECT_EQ(s.p.outText, "[abc Z]\n") << r.term;
    EXPECT_EQ(s.SinceContinue(), r.since) << r.term << " " << kt::Hex(s.SinceContinue());
    EXPECT_EQ(s.t.Text(), "NAME - abc Z") << r.term;
  }
}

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
    EXPECT_EQ(p.outText, "[one]\n[two]\n") << kt::Hex(row[0].keys);
  }
}

TEST_F(Keyboard, ReadLineCutsALongLineToTheCapacity) {
  Begin({"readline", "10"});
  kt::Type(p, "abcdefghijklmnopqrst\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "[abcdefghij]\n");
  EXPECT_EQ(p.ttyText, "abcdefghij" + std::string(10, '\a') + "\n");  // the rest refused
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
// the program with 255 (the old system's 32767, of which an exit status keeps the low byte).
TEST(Console, AShortWriteEndsTheProgramWith255) {
  kt::TempDir dir;
  std::string out = dir.File("out.txt");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_TRUNC);
    dup2(fd, 1);
    kt::DefaultSignals();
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
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::ifstream f(out);
  std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "a text lon");
}

}  // namespace
