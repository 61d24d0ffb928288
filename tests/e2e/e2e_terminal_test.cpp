// The terminal mode with the real kestravo binary: the option's forms; an interactive bash on
// a terminal of its own with its keys, jobs and end; a resize that reaches the program; the
// user's terminal put back after every kind of end, a stop and a continue, and a SIGKILL; the
// program's bytes through its terminal into a pipe, unchanged and whole; input from a pipe
// or a file, not echoed, with its end; and the same as the first process of a PID namespace.
// The user's terminal is a pseudo-terminal that the test plays.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pattern.h"
#include "tests/support/pidns.h"
#include "tests/support/terminal.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;
using kt::StateOf;
using Clock = std::chrono::steady_clock;

#define SKIP_WITHOUT_BASH() \
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed"

// ---- the processes ----

// Field 6 of /proc/PID/stat, the session, or 0 once the process is gone.
pid_t SessionOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t paren = stat.rfind(')');  // the name may hold blanks and parentheses
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  return static_cast<pid_t>(session);
}

// The processes of session sid, zombies too.
std::vector<pid_t> SessionMembers(pid_t sid) {
  std::vector<pid_t> out;
  if (sid <= 0) return out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
    if (pid > 0 && SessionOf(pid) == sid) out.push_back(pid);
  }
  return out;
}

std::string List(const std::vector<pid_t>& pids) {
  std::string s;
  for (pid_t p : pids) s += std::to_string(p) + "(" + StateOf(p) + ") ";
  return s;
}

// The number in the first "pid N" line of text, once that line is whole; -1 before.
pid_t PidIn(const std::string& text, const std::string& tag = "pid ") {
  size_t at = text.find(tag);
  if (at == std::string::npos || text.find('\n', at) == std::string::npos) return -1;
  return static_cast<pid_t>(std::atol(text.c_str() + at + tag.size()));
}

// The monitor's keeper: its child in its own session (the holder of the program's session
// has one of its own).
pid_t KeeperOf(pid_t monitor) {
  pid_t keeper = -1;
  kt::Await([&] {
    for (pid_t c : kt::ChildrenOf(monitor))
      if (SessionOf(c) == SessionOf(monitor)) keeper = c;
    return keeper > 0;
  });
  return keeper;
}

// Waits, at most timeoutMs, until the state of pid is (or, with is false, is no longer) want.
bool WaitState(pid_t pid, char want, bool is = true, int timeoutMs = 10000) {
  return kt::Await([&] { return (StateOf(pid) == want) == is; }, timeoutMs);
}

// ---- the user's terminal's settings ----

termios ModesOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

// The settings of a new pseudo-terminal, as the system gives them: lines edited and echoed,
// CR LF out, flow control, signals from keys.
termios NewTerminalModes() {
  int m = -1, s = -1;
  termios t{};
  if (openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(s, &t);
    close(m);
    close(s);
  }
  return t;
}

// Where two settings differ, field by field; "" when they are the same.
std::string Differences(const termios& want, const termios& got) {
  std::string d;
  auto field = [&](const char* name, unsigned long a, unsigned long b) {
    if (a != b) d += std::string(name) + " " + std::to_string(a) + " -> " + std::to_string(b) + "; ";
  };
  field("iflag", want.c_iflag, got.c_iflag);
  field("oflag", want.c_oflag, got.c_oflag);
  field("cflag", want.c_cflag, got.c_cflag);
  field("lflag", want.c_lflag, got.c_lflag);
  field("line", want.c_line, got.c_line);
  for (int i = 0; i < NCCS; ++i) field(("cc[" + std::to_string(i) + "]").c_str(), want.c_cc[i], got.c_cc[i]);
  field("ispeed", cfgetispeed(&want), cfgetispeed(&got));
  field("ospeed", cfgetospeed(&want), cfgetospeed(&got));
  return d;
}

// Whether the terminal reads bytes as they come: no line editing, no echo, no signals from
// keys (the raw mode that the monitor sets while the program runs).
bool IsRaw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

bool WaitRaw(int master, bool raw = true, int timeoutMs = 10000) {
  return kt::Await([&] { return IsRaw(ModesOf(master)) == raw; }, timeoutMs);
}

// ---- the option's forms ----

// What the program finds on its handles 0, 1 and 2 ("t" a terminal, "p" not) and whether it
// has a controlling terminal; it ends with 3.
const char kProbe[] =
    "#!/bin/sh\n"
    "for f in 0 1 2; do if test -t $f; then printf t; else printf p; fi; done\n"
    "if (: </dev/tty) 2>/dev/null; then echo ' ctty'; else echo ' none'; fi\n"
    "exit 3\n";

TEST(TerminalOption, EachFormGivesTheProgramATerminalOrPipes) {
  kt::TempDir dir;
  const std::string probe = dir.File("probe", kProbe);
  ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
  const std::string own = "ttt ctty", pipes = "ppp none";
  struct Row {
    std::vector<std::string> words;  // before the program
    kt::Io in, out;
    std::string answer;
  } rows[] = {
      {{}, kt::Io::Pipe, kt::Io::Pipe, pipes},
      {{"--tty"}, kt::Io::Pipe, kt::Io::Pipe, pipes},  // no terminals: pipes
      {{"-t"}, kt::Io::Pipe, kt::Io::Pipe, pipes},
      {{"--tty=never"}, kt::Io::Pipe, kt::Io::Pipe, pipes},
      {{"--tty=always"}, kt::Io::Pipe, kt::Io::Pipe, own},
      {{"--tty=always"}, kt::Io::DevNull, kt::Io::File, own},
      {{"--tty"}, kt::Io::Tty, kt::Io::Pipe, pipes},  // both must be terminals
      {{"--tty"}, kt::Io::Pipe, kt::Io::Tty, pipes},
      {{"--tty"}, kt::Io::Tty, kt::Io::Tty, own},
      {{"-t"}, kt::Io::Tty, kt::Io::Tty, own},
      {{"--tty=always"}, kt::Io::Tty, kt::Io::Pipe, own},
      {{"--tty=never"}, kt::Io::Tty, kt::Io::Tty, pipes},
      {{}, kt::Io::Tty, kt::Io::Tty, pipes},
      {{"--tty", "--"}, kt::Io::Tty, kt::Io::Tty, own},  // the monitor's words go on after it
      {{"--tty=always", "--"}, kt::Io::Pipe, kt::Io::Pipe, own},
      {{"-t", "--"}, kt::Io::Pipe, kt::Io::Pipe, pipes},
  };
  for (const Row& r : rows) {
    std::string what;
    for (const std::string& w : r.words) what += w + " ";
    what += "in " + std::to_string(static_cast<int>(r.in)) + " out " + std::to_string(static_cast<int>(r.out));
    kt::SpawnOptions o;
    o.argv = {kKestravo};
    o.argv.insert(o.argv.end(), r.words.begin(), r.words.end());
    o.argv.push_back(probe);
    o.in = r.in;
    o.out = r.out;
    o.outFile = dir.path + "/out";
    o.err = kt::Io::Pipe;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p)) << what;
    if (r.in == kt::Io::Pipe) kt::CloseInput(p);
    ASSERT_TRUE(kt::Finish(p)) << what;
    EXPECT_EQ(kt::ExitCode(p), 3) << what;
    // On a terminal of its own at ours, the program's terminal puts CR before LF, as
    // terminals do; into a pipe or a file its bytes stay as they are.
    const bool crlf = r.answer == own && r.out == kt::Io::Tty;
    const std::string out = r.out == kt::Io::Tty    ? p.ttyText
                            : r.out == kt::Io::File ? kt::ReadFile(o.outFile)
                                                    : p.outText;
    EXPECT_EQ(out, r.answer + (crlf ? "\r\n" : "\n")) << what;
    EXPECT_EQ(p.errText, "") << what;
  }
}

// Only the first word is the option; the words after it are read as without it: the debug
// form, "--", a second option that is a program's name, the program's own arguments.
TEST(TerminalOption, TheWordsAfterItAreReadAsWithoutIt) {
  kt::TempDir dir;
  const std::string probe = dir.File("probe", kProbe);
  ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
  struct Row {
    std::vector<std::string> argv;
    int code;
    std::string out;
  } rows[] = {
      {{kKestravo, "--tty=always", "DEBUG", probe},
       3,
       "ttt ctty\nSESSION TERMINATED, RC = 3\n"},
      {{kKestravo, "--tty", "DEBUG", probe}, 3, "ppp none\nSESSION TERMINATED, RC = 3\n"},
      {{kKestravo, "--tty=always", "DEBUG", kTestChild, "PARMS(args --tty \"a b\")"},
       0,
       "[--tty]\n[a b]\nSESSION TERMINATED, RC = 0\n"},
      {{kKestravo, "--tty=always", kTestChild, "args", "--tty=never", "-t", "DEBUG"},
       0,
       "[--tty=never]\n[-t]\n[DEBUG]\n"},
      {{kKestravo, "--tty=always", "--", kTestChild, "args", "--"}, 0, "[--]\n"},
      {{kKestravo, "--tty", "--tty=always", probe}, 127, "ERROR: File not found, File name = \"--tty=always\"\n"},
      {{kKestravo, "-t", "-t", probe}, 127, "ERROR: File not found, File name = \"-t\"\n"},
      {{kKestravo, "--tty=always", "--", "--tty"}, 127, "ERROR: File not found, File name = \"--tty\"\n"},
      {{kKestravo, "--tty=sometimes", probe}, 127, "ERROR: File not found, File name = \"--tty=sometimes\"\n"},
  };
  for (const Row& r : rows) {
    kt::SpawnOptions o;
    o.argv = r.argv;
    o.mergeErr = true;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    kt::CloseInput(p);
    ASSERT_TRUE(kt::Finish(p)) << r.argv[2];
    std::string out = p.outText;
    // The debug form's line of the session names its process, different at each run, and
    // its line of the start may come before or after what the program writes first.
    if (out.rfind("SESSION_ID = ", 0) == 0) {
      out.erase(0, out.find('\n') + 1);
      size_t started = out.find("SESSION STARTED\n");
      EXPECT_NE(started, std::string::npos) << out;
      if (started != std::string::npos) out.erase(started, 16);
    }
    EXPECT_EQ(out, r.out) << r.argv[1] << " " << r.argv[2];
    EXPECT_EQ(kt::ExitCode(p), r.code) << r.argv[1] << " " << r.argv[2];
  }
}

// ---- an interactive bash on a terminal of its own ----

// kestravo --tty bash -i at the user's terminal (which the monitor makes raw): bash's own
// terminal edits and echoes lines, and its keys act on bash's jobs through it.
struct TerminalShell : ::testing::Test {
  kt::Proc p;
  pid_t bash = -1;
  void SetUp() override {
    SKIP_WITHOUT_BASH();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    kt::SpawnOptions o;
    o.argv = {kKestravo, "--tty", "/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
    o.in = o.out = o.err = kt::Io::Tty;
    o.userModes = true;
    o.columns = 80;
    o.env = {"PS1=bash$ ", "PS2=", "HISTFILE=/dev/null", "TERM=dumb"};
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::WaitTty(p, "bash$ ")) << p.ttyText;
    Command("echo \"bash \"$$");
    ASSERT_TRUE(kt::WaitTty(p, "\r\nbash$ ")) << p.ttyText;
    bash = PidIn(p.ttyText, "\r\nbash ");
    ASSERT_GT(bash, 0) << p.ttyText;
  }
  void TearDown() override {
    if (p.pid > 0 && p.status == -1) {
      kt::Type(p, "\x03\rexit\r");
      if (!kt::Finish(p, 5000)) kill(p.pid, SIGKILL);
    }
  }
  // Types a command line as the Enter key ends it (CR); what was seen so far is forgotten.
  void Command(const std::string& line) {
    p.ttyText.clear();
    kt::Type(p, line + "\r");
  }
  // Waits for text and then for bash's next prompt.
  bool Answer(const std::string& text) { return kt::WaitTty(p, text) && kt::WaitTty(p, "\nbash$ "); }
};

// The prompt comes, what is typed is echoed by bash's terminal (the user's is raw), and
// Ctrl-C ends only the command that runs: bash and the monitor go on, and bash saw 130.
TEST_F(TerminalShell, CtrlCEndsOnlyTheRunningCommand) {
  EXPECT_TRUE(WaitRaw(p.master));
  Command("sh -c 'echo \"sl\"\"eeper $$\"; exec sleep 60'; echo \"af\"\"ter\"");
  ASSERT_TRUE(kt::WaitTty(p, "sleeper ") && kt::WaitTty(p, "\n", 5000)) << p.ttyText;
  EXPECT_NE(p.ttyText.find("sh -c 'echo"), std::string::npos) << "not echoed: " << p.ttyText;
  pid_t sleeper = PidIn(p.ttyText.substr(p.ttyText.find("\r\nsleeper ")), "sleeper ");
  ASSERT_GT(sleeper, 0) << p.ttyText;
  kt::Type(p, "\x03");
  EXPECT_TRUE(kt::WaitGone(sleeper)) << StateOf(sleeper);
  ASSERT_TRUE(kt::WaitTty(p, "bash$ ")) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("after"), std::string::npos) << p.ttyText;  // the list was ended
  Command("echo \"[$?]\"");
  EXPECT_TRUE(Answer("[130]")) << p.ttyText;
  EXPECT_TRUE(kt::ProcessAlive(bash));
  EXPECT_NE(StateOf(p.pid), 'Z');
  EXPECT_TRUE(IsRaw(ModesOf(p.master)));
}

// Ctrl-Z stops the running command, jobs lists it, fg continues it; the monitor, whose
// program (bash) was not stopped, goes on all the while.
TEST_F(TerminalShell, CtrlZStopsTheCommandAndJobsAndFgWork) {
  Command("sh -c 'echo \"ca\"\"t $$\"; exec cat'");
  ASSERT_TRUE(kt::WaitTty(p, "\r\ncat ") && kt::WaitTty(p, "\r\n", 5000)) << p.ttyText;
  pid_t cat = PidIn(p.ttyText.substr(p.ttyText.find("\r\ncat ")), "cat ");
  ASSERT_GT(cat, 0) << p.ttyText;
  kt::Type(p, "\x1A");
  ASSERT_TRUE(WaitState(cat, 'T')) << StateOf(cat);
  ASSERT_TRUE(Answer("Stopped")) << p.ttyText;
  EXPECT_NE(StateOf(p.pid), 'T');
  EXPECT_NE(StateOf(bash), 'T');
  Command("jobs");
  EXPECT_TRUE(Answer("[1]+  Stopped")) << p.ttyText;
  Command("fg");
  ASSERT_TRUE(WaitState(cat, 'T', false)) << StateOf(cat);
  p.ttyText.clear();
  kt::Type(p, "hello\r");
  // Echoed by the terminal, then written by cat.
  EXPECT_TRUE(kt::WaitFor(p, [&] { return kt::Occurrences(p.ttyText, "hello\r\n") == 2; })) << p.ttyText;
  kt::Type(p, "\x04");  // the end of cat's input, on its terminal
  ASSERT_TRUE(kt::WaitGone(cat));
  ASSERT_TRUE(kt::WaitTty(p, "bash$ ")) << p.ttyText;
  Command("echo \"[$?]\"; jobs");
  EXPECT_TRUE(Answer("[0]")) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("Stopped"), std::string::npos) << p.ttyText;
}

// exit 3 ends bash and the monitor with 3; the user's terminal is as it was, and nothing of
// bash's session is left.
TEST_F(TerminalShell, ExitEndsTheMonitorWithTheShellsCode) {
  pid_t session = SessionOf(bash);
  ASSERT_GT(session, 0);
  EXPECT_NE(session, SessionOf(p.pid));  // a session of its own
  Command("exit 3");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 3);
  EXPECT_EQ(Differences(NewTerminalModes(), ModesOf(p.slave)), "");
  EXPECT_EQ(List(SessionMembers(session)), "");
  EXPECT_TRUE(kt::WaitNoChildren());
}

// ---- a resize ----

// The window's size is the user's terminal's at the start, and follows it at each resize:
// the terminal emulator sets the new size on its side (the system then sends SIGWINCH to the
// monitor, the terminal's foreground); the program gets SIGWINCH from its own terminal, where
// stty reads the new size.
TEST(TerminalResize, EachResizeReachesTheProgramWithTheNewSize) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  kt::SpawnOptions o;
  o.argv = {kKestravo, "--tty", kTestChild, "winch"};
  o.in = o.out = o.err = kt::Io::Tty;
  o.columns = 80;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitTty(p, "size 24 80\r\n")) << p.ttyText;
  ASSERT_TRUE(WaitRaw(p.master));
  const std::pair<int, int> sizes[] = {{50, 132}, {10, 20}, {24, 80}, {1, 1}, {300, 500}, {24, 81}};
  for (auto [rows, cols] : sizes) {
    p.ttyText.clear();
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(ioctl(p.master, TIOCSWINSZ, &ws), 0);
    std::string want = "size " + std::to_string(rows) + " " + std::to_string(cols) + "\r\n";
    EXPECT_TRUE(kt::WaitTty(p, want)) << want << p.ttyText;
  }
  kt::Type(p, "\x04");  // the end of its input, at its terminal
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 0);
}

// The program's window size at its start is that of our standard output's terminal, else of
// our standard input's; with neither, none is set.
TEST(TerminalResize, TheSizeAtTheStartIsOurTerminals) {
  struct Row {
    kt::Io in, out;
    std::string size;
  } rows[] = {
      {kt::Io::Pipe, kt::Io::Tty, "size 24 80"},
      {kt::Io::Tty, kt::Io::Pipe, "size 24 80"},
      {kt::Io::Tty, kt::Io::Tty, "size 24 80"},
      {kt::Io::Pipe, kt::Io::Pipe, "size 0 0"},
  };
  for (const Row& r : rows) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, "--tty=always", kTestChild, "winch"};
    o.in = r.in;
    o.out = r.out;
    o.columns = 80;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    std::string& out = r.out == kt::Io::Tty ? p.ttyText : p.outText;
    EXPECT_TRUE(kt::WaitFor(p, [&] { return out.find('\n') != std::string::npos; })) << r.size;
    if (r.in == kt::Io::Tty) kt::Type(p, "\x04");
    kt::CloseInput(p);
    ASSERT_TRUE(kt::Finish(p)) << r.size;
    EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), r.size)
        << static_cast<int>(r.in) << " " << static_cast<int>(r.out);
    EXPECT_EQ(kt::ExitCode(p), 0);
  }
}

// ---- the user's terminal after every kind of end ----

// The monitor at the user's terminal as a shell's foreground job (so that a stop stops it),
// the terminal with a new terminal's settings; the program on its own says "pid N" first.
struct TerminalModes : ::testing::Test {
  kt::TempDir dir;
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }

  // Starts the monitor; program is the program's id once it has said it.
  bool Begin(kt::Proc& p, const std::vector<std::string>& argv, pid_t& program,
             const std::vector<std::string>& env = {}, bool foreground = true) {
    kt::SpawnOptions o;
    o.argv = argv;
    o.in = o.out = o.err = kt::Io::Tty;
    o.userModes = true;
    o.foreground = foreground;
    o.columns = 80;
    o.env = env;
    if (!kt::Start(o, p)) return false;
    if (!kt::WaitTty(p, "pid ") || !kt::WaitTty(p, "\n")) return false;
    program = PidIn(p.ttyText);
    return program > 0;
  }

  // After the monitor's end: the user's terminal has its settings back, and nothing of the
  // program's session is left.
  // After a SIGKILL the program's session ends after the monitor (by its own death signal),
  // and what is left of it comes to us to reap.
  void ExpectPutBackAndNothingLeft(const kt::Proc& p, pid_t session, const std::string& what,
                                   bool killed = false) {
    EXPECT_EQ(Differences(NewTerminalModes(), ModesOf(p.slave)), "") << what;
    if (!killed) {
      EXPECT_EQ(List(SessionMembers(session)), "") << what;
    }
    EXPECT_TRUE(kt::WaitNoChildren()) << what;
    EXPECT_EQ(List(SessionMembers(session)), "") << what;
  }
};

// A program that says its pid, waits for a line and ends as told: each way the monitor ends
// after the terminal went raw. The fault build gives the two fatal ends: the error exit when
// the wait for the program's end fails (the program is ended then, before it may have said
// anything), and a program error when the free of its end report fails.
TEST_F(TerminalModes, EachEndPutsTheTerminalBack) {
  const std::string program = "echo \"pid $$\"; read line; ";
  struct Row {
    const char* what;
    std::string kestravo;
    std::string script;
    std::vector<std::string> env;
    int code;  // the monitor's exit code, or -signal
  } rows[] = {
      {"normal end", kKestravo, program + "exit 5", {}, 5},
      {"end by a signal of the program's", kKestravo, program + "kill -TERM $$", {}, 143},
      {"the monitor ends by the program's SIGINT", kKestravo, program + "kill -INT $$", {}, -SIGINT},
      {"the monitor ends by the program's SIGQUIT", kKestravo, program + "kill -QUIT $$", {}, -SIGQUIT},
      {"error exit", kt::kFaulty, program + "exit 5", {"KESTRAVO_FAULT=DosReadQueue:1:8"}, 127},
      {"program error", kt::kFaulty, program + "exit 5", {"KESTRAVO_FAULT=DosFreeSeg:3:8"}, 126},
  };
  for (const Row& r : rows) {
    kt::Proc p;
    pid_t pid = -1, session = -1;
    if (r.code == 127) {
      kt::SpawnOptions o;
      o.argv = {r.kestravo, "--tty", "/bin/sh", "-c", r.script};
      o.in = o.out = o.err = kt::Io::Tty;
      o.userModes = o.foreground = true;
      o.env = r.env;
      ASSERT_TRUE(kt::Start(o, p));
    } else {
      ASSERT_TRUE(Begin(p, {r.kestravo, "--tty", "/bin/sh", "-c", r.script}, pid, r.env)) << r.what << p.ttyText;
      session = SessionOf(pid);
      ASSERT_TRUE(WaitRaw(p.master)) << r.what;
      kt::Type(p, "go\r");
    }
    ASSERT_TRUE(kt::Finish(p)) << r.what;
    if (r.code < 0) {
      EXPECT_EQ(kt::TermSignal(p), -r.code) << r.what;
    } else {
      EXPECT_EQ(kt::ExitCode(p), r.code) << r.what << p.ttyText;
    }
    if (r.code == 127) {
      EXPECT_NE(p.ttyText.find("ERROR: Insufficient memory\n"), std::string::npos) << p.ttyText;
    }
    if (r.code == 126) {
      EXPECT_NE(p.ttyText.find("Program error in module SYSMEM"), std::string::npos) << p.ttyText;
    }
    ExpectPutBackAndNothingLeft(p, session, r.what);
  }
}

// A signal meant to end the monitor after the program's end, while the rest of its output
// waits for the user's terminal, which holds its output (as after Ctrl-S): the monitor ends
// by it, its terminal put back.
TEST_F(TerminalModes, ASignalAfterTheProgramsEndPutsTheTerminalBack) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  for (int sig : {SIGTERM, SIGHUP}) {
    kt::Proc p;
    pid_t pid = -1;
    const std::string file = dir.path + "/big" + std::to_string(sig);
    ASSERT_TRUE(Begin(p, {kKestravo, "--tty", "/bin/sh", "-c",
                          "echo \"pid $$\"; read line; exec " + kTestChild + " big 8000 " + file},
                      pid));
    pid_t session = SessionOf(pid);
    ASSERT_TRUE(WaitRaw(p.master));
    ASSERT_EQ(tcflow(p.slave, TCOOFF), 0);
    kt::Type(p, "go\r");
    ASSERT_GT(kt::AwaitPidInFile(file), 0);
    ASSERT_TRUE(kt::AwaitEndSeen(p.program, pid)) << sig;
    kill(p.program, sig);
    ASSERT_TRUE(kt::Await([&] { return StateOf(p.pid) == 'Z' || StateOf(p.pid) == 0; })) << sig;
    tcflow(p.slave, TCOON);
    ASSERT_TRUE(kt::Finish(p)) << sig;
    EXPECT_EQ(kt::TermSignal(p), sig);
    EXPECT_LT(p.ttyText.size(), 8000u) << sig;  // the rest was cut short
    ExpectPutBackAndNothingLeft(p, session, "signal " + std::to_string(sig));
  }
}

// SIGKILL of the monitor: its keeper puts the terminal back, and nothing is left.
TEST_F(TerminalModes, AfterASigkillTheKeeperPutsTheTerminalBack) {
  kt::Proc p;
  pid_t pid = -1;
  ASSERT_TRUE(Begin(p, {kKestravo, "--tty", "/bin/sh", "-c", "echo \"pid $$\"; read line"}, pid));
  pid_t session = SessionOf(pid);
  ASSERT_TRUE(WaitRaw(p.master));
  pid_t keeper = KeeperOf(p.program);
  ASSERT_GT(keeper, 0);
  kill(p.program, SIGKILL);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::TermSignal(p), SIGKILL);
  ASSERT_TRUE(kt::WaitGone(keeper));
  ExpectPutBackAndNothingLeft(p, session, "SIGKILL", true);
}

// A stop of the monitor by SIGTSTP (a shell's Ctrl-Z, or kill -TSTP) stops the program too and
// gives the terminal its settings back for the shell; SIGCONT makes it raw again, and the
// program runs on to its end.
TEST_F(TerminalModes, AStopPutsTheTerminalBackAndTheContinueMakesItRawAgain) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  for (int round = 0; round < 2; ++round) {
    kt::Proc p;
    pid_t pid = -1;
    ASSERT_TRUE(Begin(p, {kKestravo, "--tty", "/bin/sh", "-c", "echo \"pid $$\"; read line; exit 6"}, pid));
    pid_t session = SessionOf(pid);
    ASSERT_TRUE(WaitRaw(p.master));
    kill(p.program, SIGTSTP);
    ASSERT_TRUE(WaitState(p.program, 'T')) << StateOf(p.program);
    EXPECT_TRUE(WaitState(pid, 'T')) << StateOf(pid);
    EXPECT_EQ(Differences(NewTerminalModes(), ModesOf(p.slave)), "") << "stopped";
    kill(p.program, SIGCONT);
    ASSERT_TRUE(WaitRaw(p.master));
    EXPECT_TRUE(WaitState(pid, 'T', false)) << StateOf(pid);
    if (round == 1) {
      // A second stop and continue on the same run.
      kill(p.program, SIGTSTP);
      ASSERT_TRUE(WaitState(p.program, 'T'));
      EXPECT_EQ(Differences(NewTerminalModes(), ModesOf(p.slave)), "") << "stopped again";
      kill(p.program, SIGCONT);
      ASSERT_TRUE(WaitRaw(p.master));
    }
    kt::Type(p, "go\r");
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 6);
    ExpectPutBackAndNothingLeft(p, session, "stop and continue");
  }
}

// The program stops itself (as vi does at Ctrl-Z, with no shell of its own to take the
// terminal, or a shell's suspend, by SIGSTOP): the monitor puts its terminal back and stops too;
// SIGCONT continues both, the terminal raw again, and the program gets SIGWINCH (to draw its
// screen again).
TEST_F(TerminalModes, AProgramThatStopsItselfStopsTheMonitorUntilItsContinue) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  for (const char* stop : {"TSTP", "STOP"}) {
    kt::Proc p;
    pid_t pid = -1;
    ASSERT_TRUE(Begin(p, {kKestravo, "--tty", "/bin/sh", "-c",
                          "echo \"pid $$\"; trap 'echo winch' WINCH; read line; kill -" + std::string(stop) +
                              " $$; echo \"ba\"\"ck\"; read line; exit 7"},
                      pid));
    pid_t session = SessionOf(pid);
    ASSERT_TRUE(WaitRaw(p.master)) << stop;
    p.ttyText.clear();
    kt::Type(p, "go\r");
    ASSERT_TRUE(WaitState(pid, 'T')) << stop << ": " << StateOf(pid);
    ASSERT_TRUE(WaitState(p.program, 'T')) << stop << ": " << StateOf(p.program);
    EXPECT_EQ(Differences(NewTerminalModes(), ModesOf(p.slave)), "") << stop << ": stopped";
    EXPECT_EQ(p.ttyText.find("back"), std::string::npos) << stop;
    kill(p.program, SIGCONT);
    ASSERT_TRUE(kt::WaitTty(p, "back\r\n")) << stop << ": " << p.ttyText;
    EXPECT_TRUE(kt::WaitTty(p, "winch\r\n")) << stop << ": " << p.ttyText;
    ASSERT_TRUE(WaitRaw(p.master)) << stop;
    EXPECT_TRUE(WaitState(pid, 'T', false)) << stop << ": stopped again, " << StateOf(pid);
    kt::Type(p, "go\r");
    ASSERT_TRUE(kt::Finish(p)) << stop;
    EXPECT_EQ(kt::ExitCode(p), 7) << stop;
    ExpectPutBackAndNothingLeft(p, session, std::string("the program's own stop by ") + stop);
  }
}

// Where nobody could continue the monitor (it leads the terminal's session: the system does
// not stop a group without a parent in its session), a program that stops itself goes on at
// once, and so does a program whose monitor got SIGTSTP; the terminal stays raw for it (a
// cooked one would show each LF of the program's as CR CR LF, and echo what is typed).
// The program's first line may come before the terminal is raw.
TEST_F(TerminalModes, WhereTheMonitorCannotStopTheProgramGoesOnRaw) {
  auto afterFirstLine = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  {
    kt::Proc p;
    pid_t pid = -1;
    ASSERT_TRUE(Begin(p, {kKestravo, "--tty", "/bin/sh", "-c",
                          "echo \"pid $$\"; read line; kill -TSTP $$; echo \"ba\"\"ck\"; read line; exit 8"},
                      pid, {}, false));
    pid_t session = SessionOf(pid);
    ASSERT_TRUE(WaitRaw(p.master));
    kt::Type(p, "go\r");
    ASSERT_TRUE(kt::WaitTty(p, "back")) << p.ttyText;
    EXPECT_TRUE(IsRaw(ModesOf(p.master)));
    kt::Type(p, "go\r");
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 8);
    EXPECT_EQ(afterFirstLine(p.ttyText).find("\r\r\n"), std::string::npos) << kt::Hex(p.ttyText);
    ExpectPutBackAndNothingLeft(p, session, "the program's own stop");
  }
  {
    // The program is stopped with the monitor's try, and continued: its trap says so.
    kt::Proc p;
    pid_t pid = -1;
    ASSERT_TRUE(Begin(p, {kKestravo, "--tty", "/bin/sh", "-c",
                          "echo \"pid $$\"; trap 'echo \"co\"\"nt\"' CONT; "
                          "while :; do read line; case $line in end) exit 8;; esac; done"},
                      pid, {}, false));
    pid_t session = SessionOf(pid);
    ASSERT_TRUE(WaitRaw(p.master));
    kill(p.pid, SIGTSTP);
    ASSERT_TRUE(kt::WaitTty(p, "cont")) << p.ttyText;
    EXPECT_TRUE(IsRaw(ModesOf(p.master)));
    kt::Type(p, "end\r");
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 8);
    EXPECT_EQ(afterFirstLine(p.ttyText).find("\r\r\n"), std::string::npos) << kt::Hex(p.ttyText);
    ExpectPutBackAndNothingLeft(p, session, "SIGTSTP");
  }
}

// The whole road at a shell: a program without a shell of its own stopped by Ctrl-Z at its
// terminal stops the monitor, the shell takes the terminal back ("Stopped"), fg continues both
// and the program gets SIGWINCH; its code is the shell's $?, and the shell's stty -g is the
// same before and after.
TEST(TerminalStop, CtrlZOfAProgramWithoutAShellAndFgAtTheUsersShell) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  SKIP_WITHOUT_BASH();
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  kt::SpawnOptions o;
  o.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
  o.in = o.out = o.err = kt::Io::Tty;
  o.lineMode = true;
  o.columns = 80;
  o.env = {"PS1=$ ", "PS2=", "HISTFILE=/dev/null", "TERM=dumb"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitTty(p, "$ "));
  auto command = [&](const std::string& line) {
    p.ttyText.clear();
    kt::Type(p, line + "\n");
  };
  auto modes = [&]() {
    command("echo \"modes $(stty -g)\"");
    kt::WaitTty(p, "modes ");
    kt::WaitTty(p, "$ ");
    return p.ttyText.substr(0, p.ttyText.find('\n'));
  };
  const std::string before = modes();
  ASSERT_NE(before.find("modes "), std::string::npos) << before;
  command(kKestravo + " --tty /bin/sh -c '" + kTestChild + " winch; exit 3'");
  ASSERT_TRUE(kt::WaitTty(p, "size 24 80")) << p.ttyText;
  ASSERT_TRUE(WaitRaw(p.master));
  kt::Type(p, "\x1A");
  ASSERT_TRUE(kt::WaitTty(p, "Stopped")) << p.ttyText;
  ASSERT_TRUE(kt::WaitTty(p, "$ ")) << p.ttyText;
  command("fg");
  ASSERT_TRUE(kt::WaitTty(p, "size 24 80")) << p.ttyText;  // told again: the screen is drawn
  ASSERT_TRUE(WaitRaw(p.master));
  kt::Type(p, "\x04");  // the end of its input, at its own terminal
  ASSERT_TRUE(kt::WaitTty(p, "$ ")) << p.ttyText;
  command("echo \"[$?]\"");
  EXPECT_TRUE(kt::WaitTty(p, "[3]")) << p.ttyText;
  EXPECT_TRUE(kt::WaitTty(p, "$ "));
  EXPECT_EQ(modes(), before);
  kt::Type(p, "exit\n");
  EXPECT_TRUE(kt::Finish(p, 5000));
}

// ---- without a terminal: --tty=always into a pipe ----

// Every byte that the program writes to its terminal arrives in our pipe, unchanged (no CR
// before an LF: its terminal keeps the bytes as they are where our output is no terminal) and
// in order, also what it writes just before its end; its code is ours; isatty(1) holds for it.
TEST(TerminalPipe, EveryByteArrivesUnchangedAndTheCodeIsKept) {
  struct Row {
    std::string command;
    std::string bytes;
  };
  std::vector<Row> rows;
  for (long n : {1L, 255L, 256L, 4095L, 4096L, 4097L, 65537L, 1L << 20}) {
    std::string all(static_cast<size_t>(n), '\0');
    for (long i = 0; i < n; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i % 256);
    rows.push_back({kTestChild + " bytes " + std::to_string(n), all});
  }
  {
    std::string pattern(30000, '\0');
    kt::PatternFill(77, 0, pattern.data(), pattern.size());
    rows.push_back({kTestChild + " trickle 30000 77", pattern});  // a byte to each write
  }
  {
    static const char kControls[] = "a\nb\r\nc\r\t\x1b[1m\0\xff";
    rows.push_back({"printf 'a\\nb\\r\\nc\\r\\t\\033[1m\\0\\377'", std::string(kControls, sizeof kControls - 1)});
  }
  int code = 0;
  for (const Row& r : rows) {
    ++code;
    kt::SpawnOptions o;
    o.argv = {kKestravo, "--tty=always", "/bin/sh", "-c",
              "test -t 1 && printf 'tty:'; " + r.command + "; exit " + std::to_string(code)};
    o.in = kt::Io::DevNull;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::Finish(p)) << r.command;
    EXPECT_EQ(kt::ExitCode(p), code) << r.command;
    const std::string want = "tty:" + r.bytes;
    EXPECT_EQ(p.outText.size(), want.size()) << r.command;
    size_t diff = 0;
    while (diff < std::min(want.size(), p.outText.size()) && want[diff] == p.outText[diff]) ++diff;
    EXPECT_TRUE(p.outText == want) << r.command << ": first difference at byte " << diff;
    EXPECT_EQ(p.errText, "") << r.command;
  }
}

// A slow reader of our output: when the program ends, our pipe is full and its terminal holds
// more than the terminal's line discipline (which tells what it holds) has taken, the rest in
// the terminal's own buffers. All of it comes before the monitor ends.
TEST(TerminalPipe, TheEndTakesEverythingTheTerminalHeld) {
  for (int n : {100000, 262144}) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, "--tty=always", kTestChild, "bytes", std::to_string(n)};
    o.in = kt::Io::DevNull;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    // A piece at a time, with a pause after each.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      char buf[256];
      ssize_t got = read(p.out, buf, sizeof buf);
      if (got <= 0 || Clock::now() > deadline) break;
      p.outText.append(buf, static_cast<size_t>(got));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(kt::Finish(p)) << n;
    EXPECT_EQ(kt::ExitCode(p), 0) << n;
    std::string want(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i) want[static_cast<size_t>(i)] = static_cast<char>(i % 256);
    EXPECT_EQ(p.outText.size(), want.size()) << n;
    EXPECT_TRUE(p.outText == want) << n;
  }
}

// Output and errors share the program's terminal, in the order written; a line at a time
// shows each line as it is written (no pipe's block buffering in the program).
TEST(TerminalPipe, OutputAndErrorsComeInTheOrderWritten) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, "--tty=always", kTestChild, "interleave", "2000"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  kt::CloseInput(p);
  ASSERT_TRUE(kt::Finish(p));
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "line " + std::to_string(i) + (i % 2 == 0 ? " out\n" : " err\n");
  EXPECT_TRUE(p.outText == want) << p.outText.size() << " of " << want.size() << " bytes";
  EXPECT_EQ(p.errText, "");
  EXPECT_EQ(kt::ExitCode(p), 0);
}

// The reader of our output has gone: the monitor ends with 141, as a program ended by SIGPIPE,
// once the program has ended. Its terminal hangs up for it: the program gets SIGHUP, and what
// it still writes goes nowhere, never into a terminal that fills for ever (a program that
// ignores SIGHUP runs to its own end). Nothing of the program's session is left.
TEST(TerminalPipe, AReaderThatHasGoneGives141) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct Row {
    std::vector<std::string> program;
    bool early;  // the reader goes before any output has come
  } rows[] = {
      {{kTestChild, "flood"}, false},
      {{kTestChild, "bytes", "3000000"}, false},
      {{"/bin/sh", "-c", "trap '' HUP; " + kTestChild + " bytes 3000000; exit 5"}, false},
      {{"/bin/sh", "-c", "echo \"pid $$\"; while :; do echo y; done"}, false},
      {{kTestChild, "quick", "hi"}, true},
  };
  for (const Row& r : rows) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, "--tty=always"};
    o.argv.insert(o.argv.end(), r.program.begin(), r.program.end());
    o.in = kt::Io::DevNull;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    if (!r.early) {
      ASSERT_TRUE(kt::WaitOut(p, "\n")) << r.program.back();
    }
    close(p.out);
    p.out = -1;
    int st = 0;
    ASSERT_TRUE(kt::WaitChild(p.pid, st, 20000)) << r.program.back() << ": the monitor did not end";
    p.status = st;
    EXPECT_EQ(kt::ExitCode(p), 141) << r.program.back();
    EXPECT_TRUE(kt::WaitNoChildren()) << r.program.back();
  }
}

// Without a terminal of ours that keys come from, nobody could continue us after a stop: a
// program that stops itself on its own terminal goes on at once, its output whole.
TEST(TerminalPipe, AProgramThatStopsItselfGoesOnAtOnce) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  for (int round = 0; round < 20; ++round) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, "--tty=always", "/bin/sh", "-c",
              "echo before; kill -TSTP $$; echo after; kill -TTIN $$; exec " + kTestChild + " bytes 5000"};
    o.in = round % 2 == 0 ? kt::Io::DevNull : kt::Io::Pipe;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::Finish(p)) << round << ": " << p.outText;
    EXPECT_EQ(kt::ExitCode(p), 0);
    EXPECT_EQ(p.outText.substr(0, 13), "before\nafter\n") << round;
    EXPECT_EQ(p.outText.size(), 13u + 5000u) << round;
  }
}

// ---- input from a pipe or a file ----

// Input without a terminal reaches the program through its terminal, which does not echo it
// into our output, and the program sees its end (the terminal's end-of-file character):
// after a last line, and after a line that has no line end. The program's terminal edits
// lines as a terminal does (canonical mode): its input is kept to lines of printable
// characters shorter than the line editor's 4096 bytes, which it passes unchanged; control
// characters would be keys there (^C, ^Z, ^D, erase), a CR would become LF and a longer line
// would be cut.
TEST(TerminalInput, NotEchoedAndItsEndIsSeen) {
  kt::TempDir dir;
  std::string many;
  for (int i = 0; many.size() < 200000; ++i)
    many += "line " + std::to_string(i) + std::string(i % 97, '=') + "\n";
  std::string longest;
  for (int i = 0; i < 20; ++i) longest += std::string(4000, static_cast<char>('a' + i)) + "\n";
  const std::string printable = [] {
    std::string s;
    for (int c = 0x20; c < 0x7F; ++c) s += static_cast<char>(c);
    return s + "\n";
  }();
  const std::string inputs[] = {"", "\n", "one line\n", "no line end", "two\nlines\n", "a\nlast without end",
                                printable, many, longest, longest + "and the rest"};
  for (const std::string& input : inputs) {
    for (kt::Io in : {kt::Io::Pipe, kt::Io::File}) {
      const std::string what =
          std::to_string(input.size()) + " bytes from a " + (in == kt::Io::Pipe ? "pipe" : "file");
      for (const char* program : {"cat; exit 4", "wc -c; exit 4"}) {
        kt::SpawnOptions o;
        o.argv = {kKestravo, "--tty=always", "/bin/sh", "-c", program};
        o.in = in;
        o.inFile = dir.File("in", input);
        kt::Proc p;
        ASSERT_TRUE(kt::Start(o, p));
        std::thread feeder;
        if (in == kt::Io::Pipe) {
          feeder = std::thread([&] {
            kt::Send(p, input);
            kt::CloseInput(p);
          });
        }
        bool ended = kt::Finish(p);
        if (feeder.joinable()) feeder.join();
        ASSERT_TRUE(ended) << what << ": " << program;
        EXPECT_EQ(kt::ExitCode(p), 4) << what << ": " << program;
        if (std::strncmp(program, "cat", 3) == 0) {
          EXPECT_TRUE(p.outText == input) << what << ": " << p.outText.size() << " bytes came: "
                                          << p.outText.substr(0, 200);
        } else {  // wc counts what came
          EXPECT_EQ(std::atol(p.outText.c_str()), static_cast<long>(input.size())) << what << ": " << p.outText;
        }
      }
    }
  }
}

// ---- as the first process of a PID namespace ----

// The monitor as PID 1 with --tty=always, its output read through a pipe.
struct TerminalFirst : ::testing::Test, kt::FirstRun {};

#define START_AS_PID1(...)                                     \
  do {                                                         \
    std::string refused;                                       \
    bool started = Start(__VA_ARGS__, refused);                \
    if (!started && !refused.empty()) GTEST_SKIP() << refused; \
    ASSERT_TRUE(started) << "the first process did not start"; \
  } while (0)

TEST_F(TerminalFirst, OrphansAreReapedAndTheCodeIsKept) {
  START_AS_PID1({kKestravo, "--tty=always", kTestChild, "orphans", "100", "7"});
  int st = End();
  EXPECT_EQ(got, "zombies 0\n");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7) << st;
}

// Nothing is left in the namespace but the monitor and its program: the holder of the
// program's terminal ends with it, the runs before left nothing.
TEST_F(TerminalFirst, NestedRunsLeaveNothing) {
  START_AS_PID1({kKestravo, "--tty=always", "/bin/sh", "-c",
                 "for i in 1 2 3; do " + kKestravo + " --tty=always /bin/true; done; exec " + kTestChild + " census"});
  int st = End();
  // The program's holder is the one other process.
  EXPECT_EQ(got, "others 1 zombies 0\n");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// SIGTERM from outside (podman stop) reaches the program's group: the program reports it.
TEST_F(TerminalFirst, SigtermFromOutsideReachesTheProgram) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  START_AS_PID1({kKestravo, "--tty=always", kTestChild, "trap"});
  ASSERT_TRUE(WaitFor("pid ") && WaitFor("\n")) << got;
  kill(fp.pid, SIGUSR1);
  ASSERT_TRUE(WaitFor("sig 10\n")) << got;
  kill(fp.pid, SIGTERM);
  int st = End();
  EXPECT_NE(got.find("sig 15\n"), std::string::npos) << got;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// As PID 1 nobody could continue us: a program that stops itself goes on at once.
TEST_F(TerminalFirst, AProgramThatStopsItselfGoesOnAtOnce) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  START_AS_PID1({kKestravo, "--tty=always", "/bin/sh", "-c", "echo before; kill -TSTP $$; echo after; exit 9"});
  int st = End();
  EXPECT_EQ(got, "before\nafter\n");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 9) << st;
}

// The program's code, and 128 + N for a program ended by signal N, are the namespace's.
TEST_F(TerminalFirst, ExitCodesAreKept) {
  struct Row {
    const char* script;
    int code;
  } rows[] = {{"exit 42", 42}, {"kill -USR1 $$", 128 + SIGUSR1}, {"kill -INT $$", 128 + SIGINT}};
  for (const Row& r : rows) {
    got.clear();
    START_AS_PID1({kKestravo, "--tty=always", "/bin/sh", "-c", r.script});
    int st = End();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == r.code) << r.script << ": " << st;
    close(out);
    out = -1;
  }
}

}  // namespace
