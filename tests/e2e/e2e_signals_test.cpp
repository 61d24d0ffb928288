// Signals and job control with the real kestravo binary: signals passed on to the child, an
// interactive shell in a pseudo-terminal for Ctrl-C, Ctrl-Z, fg and "&".
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sigtable.h"
#include "tests/support/harness.h"
#include "tests/support/pidns.h"
#include "tests/support/terminal.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;
using kt::StateOf;

// Waits, at most timeoutMs, until the state of pid is (or, with is false, is no longer) want.
bool WaitState(pid_t pid, char want, bool is = true, int timeoutMs = 10000) {
  return kt::Await([&] { return (StateOf(pid) == want) == is; }, timeoutMs);
}

// Waits until the terminal of master reads without line editing (a prompt's raw mode).
bool WaitRaw(int master, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    termios t{};
    if (tcgetattr(master, &t) != 0) return false;
    if ((t.c_lflag & ICANON) == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The process id in the first "pid N" line of text, once it is complete.
pid_t PidIn(const std::string& text) {
  size_t at = text.find("pid ");
  if (at == std::string::npos || text.find('\n', at) == std::string::npos) return -1;
  return static_cast<pid_t>(std::stol(text.substr(at + 4)));
}

// Orphans come to us, so that a child the monitor leaves behind can be seen and reaped.
struct Passing : ::testing::Test {
  void SetUp() override {
    SKIP_WHERE_HANDLERS_ARE_DEFERRED();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  kt::Proc p;
  pid_t child = -1;
  // kestravo with the test child's command; its "pid N" line read.
  void Begin(std::vector<std::string> args, kt::SpawnOptions o = {}) {
    o.argv = {kKestravo, kTestChild};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::WaitOut(p, "\n"));
    child = PidIn(p.outText);
    ASSERT_GT(child, 0) << p.outText;
  }
};

// The roads by which a signal goes on to the child's group: a descriptor of its leader (the
// kernel signals the group by it from 6.9 on), or the group's id (before; the test build
// takes that road when asked).
struct Road {
  const char* name;
  bool byId;
};

class PassingOnARoad : public Passing, public ::testing::WithParamInterface<Road> {};

// Each signal that a program can catch reaches every process of the child's group, not only
// its leader: here a shell that ignores them all leads the group, and the trap is its child.
TEST_P(PassingOnARoad, EachCatchableSignalReachesTheChildsWholeGroup) {
  std::string ignore = "trap ''";
  for (const plat::SignalRow& s : plat::kSignals)
    if (!s.stop) ignore += " " + std::to_string(s.sig);
  kt::SpawnOptions o;
  o.argv = {GetParam().byId ? kt::kFaulty : kKestravo, "/bin/sh", "-c", ignore + "; " + kTestChild + " trap; exit"};
  if (GetParam().byId) o.env = {"KESTRAVO_FAULT=GroupSignalById:1:1"};
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitOut(p, "\n"));
  child = PidIn(p.outText);
  ASSERT_GT(child, 0) << p.outText;
  ASSERT_NE(getpgid(child), child) << "the trap leads the group";
  for (const plat::SignalRow& s : plat::kSignals) {
    if (s.stop || s.sig == SIGTERM) continue;  // the trap ends at SIGTERM: it comes last
    kill(p.pid, s.sig);
    EXPECT_TRUE(kt::WaitOut(p, "sig " + std::to_string(s.sig) + "\n")) << s.sig;
  }
  kill(p.pid, SIGTERM);  // the trap ends after it, and the shell with it: so do we, with its result
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_TRUE(p.outText.find("sig 15\n") != std::string::npos);
  EXPECT_EQ(kt::ExitCode(p), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, PassingOnARoad,
                         ::testing::Values(Road{"ByDescriptor", false}, Road{"ByGroupId", true}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

TEST_F(Passing, SigtermEndsAChildThatStoppedItself) {
  Begin({"stopself"});
  ASSERT_TRUE(WaitState(child, 'T'));
  kill(p.pid, SIGTERM);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 128 + SIGTERM);
}

TEST_F(Passing, ASignalIgnoredAtTheStartStaysIgnoredThroughAHangUp) {
  if (access("/usr/bin/nohup", X_OK) != 0) GTEST_SKIP() << "nohup is not installed";
  kt::SpawnOptions o;
  o.terminal = true;  // a controlling terminal to hang up; the standard handles are pipes
  o.argv = {"/usr/bin/nohup", kKestravo, kTestChild, "trap"};
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitOut(p, "\n"));
  child = PidIn(p.outText);
  ASSERT_GT(child, 0);
  // The hang-up: the terminal's other side goes. Then one more SIGHUP sent directly, and a
  // SIGUSR1 after it: a SIGHUP passed on would have come first.
  close(p.master);
  p.master = -1;
  close(p.slave);
  p.slave = -1;
  kill(p.pid, SIGHUP);
  kill(p.pid, SIGUSR1);
  ASSERT_TRUE(kt::WaitOut(p, "sig 10\n"));
  EXPECT_TRUE(kt::ProcessAlive(child));
  kt::CloseInput(p);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 0);
  EXPECT_EQ(p.outText, "pid " + std::to_string(child) + "\nsig 10\n");
}

// After the child's end the monitor still copies what a program that the child left behind
// writes; a signal meant to end the monitor then goes on to that program's group, also when
// the program ignores it, ends the monitor's wait at once (here it could not finish: nobody
// reads), and ends the monitor by that signal, so that its caller knows it was ended.
TEST_F(Passing, ASignalAfterTheChildsEndEndsTheWaitForItsLeftoversAndUs) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  kt::TempDir dir;
  std::string file = dir.path + "/pid";
  kt::SpawnOptions o;
  // The child writes more than reaches our pipe, which we do not read, and ends; what it left
  // behind ignores SIGTERM and goes on writing.
  o.argv = {kKestravo, "/bin/sh", "-c",
            "trap '' TERM; " + kTestChild + " drip 10 & exec " + kTestChild + " big 120000 " + file};
  o.in = kt::Io::DevNull;
  ASSERT_TRUE(kt::Start(o, p));
  pid_t child = kt::AwaitPidInFile(file);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(kt::AwaitEndSeen(p.pid, child));  // the rest of its output waits for us
  kill(p.pid, SIGTERM);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::TermSignal(p), SIGTERM);
}

// A child ended by SIGINT or SIGQUIT ends the monitor by the same signal, without a core file
// (the monitor may dump one: its limit is raised here, in a folder of its own), so that a
// calling shell tells it from a plain exit of 130 or 131. A monitor that was started with
// that signal ignored (a background job of a shell without job control) cannot end by it:
// it exits with the child's status. Any other signal is the child's status alone. Also on a
// terminal of its own (--tty=always), where the process that holds the program ends as it does.
TEST(EndBySignal, AChildsSigintOrSigquitEndsTheMonitorByTheSameSignal) {
  struct Row {
    int sig;
    bool ignored;  // when the monitor is started
    bool endsByIt;
    bool tty = false;
  } rows[] = {{SIGINT, false, true},  {SIGQUIT, false, true},       {SIGINT, true, false},
              {SIGQUIT, true, false}, {SIGTERM, false, false},      {SIGHUP, false, false},
              {SIGINT, false, true, true}, {SIGQUIT, false, true, true}, {SIGTERM, false, false, true}};
  for (const Row& r : rows) {
    kt::TempDir dir;
    // The child dumps no core file of its own; the monitor could.
    const std::string child = "ulimit -c 0; exec " + kt::kTestChildPath + " signal " + std::to_string(r.sig);
    pid_t pid = fork();
    if (pid == 0) {
      kt::DefaultSignals();
      if (r.ignored) signal(r.sig, SIG_IGN);
      rlimit core{};
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.path.c_str()) != 0) _exit(90);
      if (r.tty) execl(kKestravo.c_str(), kKestravo.c_str(), "--tty=always", "/bin/sh", "-c", child.c_str(), nullptr);
      else execl(kKestravo.c_str(), kKestravo.c_str(), "/bin/sh", "-c", child.c_str(), nullptr);
      _exit(91);
    }
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_TRUE(kt::WaitChild(pid, st)) << r.sig;
    if (r.endsByIt) {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == r.sig)
          << r.sig << (r.ignored ? " ignored" : "") << (r.tty ? " --tty" : "") << ": status " << st;
      EXPECT_FALSE(WCOREDUMP(st)) << r.sig;
    } else {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + r.sig)
          << r.sig << (r.ignored ? " ignored" : "") << (r.tty ? " --tty" : "") << ": status " << st;
    }
    EXPECT_EQ(kt::ReadFile(dir.path + "/core"), "") << r.sig << ": a core file was left";
  }
}

// A SIGTERM at any moment of the start is never lost: the monitor ends by it, or the child
// gets it and the monitor ends with its result. The child would otherwise wait for ever.
TEST(Start, SigtermAtEachMomentOfTheStartIsNeverLost) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (long us = 0; us <= 2000; us += 50) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, kTestChild, "pid"};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    timespec pause{0, us * 1000};
    nanosleep(&pause, nullptr);  // the moment of the sweep, not a wait for anything
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(kt::Finish(p, 10000)) << us << " us";
    EXPECT_EQ(kt::ExitCode(p), 128 + SIGTERM) << us << " us";
    pid_t child = PidIn(p.outText);
    if (child > 0) {
      int st;
      EXPECT_TRUE(kt::WaitChild(child, st, 5000) || !kt::ProcessAlive(child)) << us << " us";
    }
  }
}

// Whether process pid has a handler of its own for sig ("SigCgt:" of /proc/PID/status).
bool Catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// A SIGTERM that reaches the monitor at once when its handlers are in place (the child's start
// is under way then, the child's group not yet known: 1.2 MB of arguments keep the start's
// window open for a while) never ends the monitor itself: it is passed on to the child once
// the child exists, and the monitor ends with the child's status. The child traps it: 0 once
// its trap is set, else its end by SIGTERM (143), the signal having come before its trap.
TEST(Start, ASigtermDuringTheStartIsPassedOnToTheChild) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (int round = 0; round < 20; ++round) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, kTestChild, "trap"};
    // Arguments that the child's start takes a while to copy: the start's window is wide.
    for (int i = 0; i < 12; ++i) o.argv.push_back(std::string(100000, 'a'));
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    // Looked for without a pause: the start's window is a few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Catches(p.pid, SIGTERM)) {
      ASSERT_TRUE(kt::ProcessAlive(p.pid)) << "the monitor ended without a handler of SIGTERM";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no handler of SIGTERM";
    }
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(kt::Finish(p, 10000)) << "round " << round;
    EXPECT_TRUE(WIFEXITED(p.status)) << "round " << round << ": the monitor ended by signal " << kt::TermSignal(p);
    int code = kt::ExitCode(p);
    EXPECT_TRUE(code == 128 + SIGTERM || (code == 0 && p.outText.find("sig 15\n") != std::string::npos))
        << "round " << round << ": status " << code << ", " << p.outText;
    pid_t child = PidIn(p.outText);
    if (child > 0) {
      int st;
      EXPECT_TRUE(kt::WaitChild(child, st, 5000) || !kt::ProcessAlive(child)) << round;
    }
  }
}

// The tests send and expect signals that a run under nohup or from a background job of a
// shell without job control finds ignored, and that the monitor keeps ignored: every way the
// tests start a program gives it every signal at its default and none blocked, whatever the
// test program itself ignores or blocks.
TEST(Support, EveryProgramTheTestsStartHasDefaultSignals) {
  struct sigaction ignore {}, before[3];
  ignore.sa_handler = SIG_IGN;
  const int ignored[] = {SIGHUP, SIGINT, SIGQUIT};
  for (int i = 0; i < 3; ++i) sigaction(ignored[i], &ignore, &before[i]);
  sigset_t blocked, mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &blocked, &mask);
  const std::vector<std::string> report = {"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"};
  const std::string none = "blocked 0 ignored 0";
  // The program's report as "blocked MASK ignored MASK", without the C library's own signals
  // (32 up to SIGRTMIN), which no program can set: what a caller left there stays.
  auto state = [](const std::string& report) {
    uint64_t own = 0;
    for (int sig = 32; sig < SIGRTMIN; ++sig) own |= uint64_t{1} << (sig - 1);
    std::string out;
    for (const char* field : {"SigBlk:", "SigIgn:"}) {
      size_t at = report.find(field);
      if (at == std::string::npos) return "no " + std::string(field) + " in " + report;
      uint64_t mask = std::strtoull(report.c_str() + at + 7, nullptr, 16) & ~own;
      char hex[32];
      std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(mask));
      out += std::string(out.empty() ? "blocked " : " ignored ") + hex;
    }
    return out;
  };
  // Each way, the program's report.
  auto byStart = [&](bool background) -> std::string {
    kt::SpawnOptions o;
    o.argv = report;
    o.background = background;
    kt::Proc p;
    return kt::Start(o, p) && kt::Finish(p) ? state(p.outText) : "not started";
  };
  auto byPipe = [&](const std::function<bool(int)>& start) -> std::string {
    int o[2];
    if (pipe2(o, O_CLOEXEC) != 0) return std::string("no pipe");
    bool started = start(o[1]);
    close(o[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(o[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(o[0]);
    return started ? state(got) : "not started";
  };
  auto byStartAs = [&](uid_t uid) {
    return byPipe([&](int out) {
      pid_t pid = kt::StartAs(uid, report, -1, out, false);
      int st;
      return pid > 0 && kt::WaitChild(pid, st);
    });
  };
  std::string refused;
  auto asFirstProcess = [&] {
    return byPipe([&](int out) {
      kt::FirstProcess fp;
      int st;
      return kt::StartFirstProcess(report, -1, out, fp, refused) && kt::WaitChild(fp.outer, st);
    });
  };
  EXPECT_EQ(byStart(false), none) << "Start";
  EXPECT_EQ(byStart(true), none) << "Start in the background";
  EXPECT_EQ(byStartAs(0), none) << "StartAs";
  if (geteuid() == 0) {
    EXPECT_EQ(byStartAs(kt::kNobody), none) << "StartAs an unprivileged user";
  }
  std::string first = asFirstProcess();
  if (refused.empty()) {
    EXPECT_EQ(first, none) << "StartFirstProcess";
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  for (int i = 0; i < 3; ++i) sigaction(ignored[i], &before[i], nullptr);
}

// An interactive bash in a pseudo-terminal with job control, prompt "$ ".
struct Shell : ::testing::Test {
  kt::Proc p;
  void SetUp() override {
    SKIP_WHERE_HANDLERS_ARE_DEFERRED();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    kt::SpawnOptions o;
    o.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
    o.terminal = true;
    o.lineMode = true;
    o.in = o.out = o.err = kt::Io::Tty;
    o.env = {"PS1=$ ", "PS2=", "HISTFILE=/dev/null", "TERM=dumb"};
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::WaitTty(p, "$ "));
  }
  void TearDown() override {
    if (p.pid > 0 && p.status == -1) {
      kt::Type(p, "exit\n");
      if (!kt::Finish(p, 5000)) kill(p.pid, SIGKILL);
    }
  }
  // Types a command line; the text seen so far is forgotten, so waits see only what follows.
  void Command(const std::string& line) {
    p.ttyText.clear();
    kt::Type(p, line + "\n");
  }
  pid_t WaitPid() {
    EXPECT_TRUE(kt::WaitTty(p, "pid "));
    EXPECT_TRUE(kt::WaitTty(p, "\n"));
    return PidIn(p.ttyText);
  }
};

TEST_F(Shell, ABackgroundMonitorRunsToItsEndWithoutReadingTheTerminal) {
  Command(kKestravo + " " + kTestChild + " nap 200 & wait $!; echo \"status $?\"");
  EXPECT_TRUE(kt::WaitTty(p, "status 0")) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("Stopped"), std::string::npos) << p.ttyText;
}

TEST_F(Shell, CtrlZStopsTheChildAndFgGoesOn) {
  Command(kKestravo + " " + kTestChild + " pid");
  pid_t child = WaitPid();
  ASSERT_GT(child, 0);
  kt::Type(p, "\x1A");
  ASSERT_TRUE(kt::WaitTty(p, "Stopped")) << p.ttyText;
  EXPECT_TRUE(WaitState(child, 'T')) << StateOf(child);
  Command("fg");
  EXPECT_TRUE(WaitState(child, 'T', false)) << StateOf(child);
  kt::Type(p, "\x04");  // end of input: the child ends
  EXPECT_TRUE(WaitState(child, 0));
  Command("echo \"status $?\"");
  EXPECT_TRUE(kt::WaitTty(p, "status 0")) << p.ttyText;
}

// As PID 1 of a PID namespace, which the system does not stop by its own signal: Ctrl-Z stops
// the child, the monitor stays off the terminal until it is continued (the next line goes to
// the shell), and fg resumes the child, whose result comes at the end.
TEST_F(Shell, CtrlZAndFgAsTheFirstProcessOfANamespace) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  std::string refused = kt::WhyNoPidNamespace();
  if (!refused.empty()) GTEST_SKIP() << refused;
  // Only /proc made private, which is all that the namespace changes: in a chroot the root is
  // no mount point, and the propagation of the root cannot be changed there.
  Command("/usr/bin/unshare --pid --fork --mount-proc --propagation unchanged " + kKestravo + " " + kTestChild +
          " pidecho");
  ASSERT_TRUE(kt::WaitTty(p, "pid "));
  ASSERT_TRUE(kt::WaitTty(p, "\n"));
  kt::Type(p, "\x1A");
  ASSERT_TRUE(kt::WaitTty(p, "Stopped")) << p.ttyText;
  ASSERT_TRUE(kt::WaitTty(p, "$ ")) << p.ttyText;
  Command("echo to-the-shell");
  ASSERT_TRUE(kt::WaitTty(p, "to-the-shell")) << p.ttyText;
  ASSERT_TRUE(kt::WaitTty(p, "$ ")) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("got:"), std::string::npos) << p.ttyText;
  Command("fg");
  kt::Type(p, "hello\n");
  ASSERT_TRUE(kt::WaitTty(p, "got: hello")) << p.ttyText;
  kt::Type(p, "\x04");  // end of input: the child ends
  ASSERT_TRUE(kt::WaitTty(p, "$ ")) << p.ttyText;
  Command("echo \"status $?\"");
  EXPECT_TRUE(kt::WaitTty(p, "status 0")) << p.ttyText;
}

// The terminal mode as the first process of a namespace that the shell made: the ids of the
// shell's groups read 0 there, and the monitor still finds that it is in the foreground, makes
// the terminal raw, and the program's own terminal echoes what is typed, once.
TEST_F(Shell, TheTerminalModeAsTheFirstProcessOfANamespaceMakesTheTerminalRaw) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  std::string refused = kt::WhyNoPidNamespace();
  if (!refused.empty()) GTEST_SKIP() << refused;
  Command("/usr/bin/unshare --pid --fork --mount-proc --propagation unchanged " + kKestravo +
          " --tty /bin/sh -c 'echo ready; read line; echo \"got: $line\"; exit 4'");
  ASSERT_TRUE(kt::WaitTty(p, "ready")) << p.ttyText;
  ASSERT_TRUE(WaitRaw(p.master)) << "the terminal did not go raw";
  p.ttyText.clear();
  kt::Type(p, "abc\r");
  ASSERT_TRUE(kt::WaitTty(p, "got: abc")) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("abc"), p.ttyText.rfind("abc", p.ttyText.find("got:"))) << "echoed twice: " << p.ttyText;
  ASSERT_TRUE(kt::WaitTty(p, "$ ")) << p.ttyText;
  Command("echo \"status $?\"");
  EXPECT_TRUE(kt::WaitTty(p, "status 4")) << p.ttyText;
}

TEST_F(Shell, CtrlCStopsAShellLoop) {
  Command("for i in 1 2 3; do " + kKestravo + " " + kTestChild +
          " pid; echo \"round $i\"; done");
  ASSERT_GT(WaitPid(), 0);
  p.ttyText.clear();
  kt::Type(p, "\x03");
  ASSERT_TRUE(kt::WaitTty(p, "$ ")) << p.ttyText;  // the line typed before it would be flushed
  EXPECT_EQ(p.ttyText.find("round"), std::string::npos) << p.ttyText;
  Command("echo \"after $?\"");
  ASSERT_TRUE(kt::WaitTty(p, "after 130")) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("round"), std::string::npos) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("core"), std::string::npos) << p.ttyText;
}

TEST_F(Shell, CtrlBackslashEndsTheMonitorByQuitWithoutACoreFile) {
  Command(kKestravo + " " + kTestChild + " pid; echo \"status $?\"");
  ASSERT_GT(WaitPid(), 0);
  kt::Type(p, "\x1C");
  ASSERT_TRUE(kt::WaitTty(p, "status 131")) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("core dumped"), std::string::npos) << p.ttyText;
}

// nohup from a terminal leaves standard input open for writing only and sends the output
// to nohup.out: the program still runs to its end there.
TEST_F(Shell, NohupFromTheTerminalRunsTheProgramToItsEnd) {
  if (access("/usr/bin/nohup", X_OK) != 0) GTEST_SKIP() << "nohup is not installed";
  kt::TempDir dir;
  Command("cd " + dir.path + " && nohup " + kKestravo + " " + kTestChild +
          " cat; echo \"status $?\"; cat nohup.out; echo \"[end]\"");
  ASSERT_TRUE(kt::WaitTty(p, "[end]")) << p.ttyText;
  EXPECT_NE(p.ttyText.find("status 0"), std::string::npos) << p.ttyText;
  EXPECT_EQ(p.ttyText.find("unexpecter"), std::string::npos) << p.ttyText;
}

TEST_F(Shell, APromptGetsItsLineEditingBackAfterFg) {
  Command(kt::kHarness + " readline 127");
  ASSERT_TRUE(WaitRaw(p.master));
  kt::Type(p, "ab");
  ASSERT_TRUE(kt::WaitTty(p, "ab"));  // its own echo: the prompt reads in its raw mode
  kt::Type(p, "\x1A");
  ASSERT_TRUE(kt::WaitTty(p, "Stopped")) << p.ttyText;
  Command("fg");
  ASSERT_TRUE(WaitRaw(p.master));
  // The raw mode again: the prompt echoes and erases by itself (the terminal does not echo),
  // after it has shown the line again from the start of the row where the shell left the
  // cursor.
  kt::Type(p, "c\x7F" "d\r");
  ASSERT_TRUE(kt::WaitTty(p, "[abd]")) << kt::Hex(p.ttyText);
  EXPECT_NE(p.ttyText.find("\rabc\b \bd\n[abd]"), std::string::npos) << kt::Hex(p.ttyText);
}

// Ctrl-Z and fg at the monitor's prompt in an interactive shell, at a terminal that answers
// where the cursor is: the prompt and the line come back once, on a row of their own below
// the shell's lines; a key typed before the terminal's answer is the line's next key; the
// program that runs is the one the screen shows.
TEST(Prompt, AfterCtrlZAndFgThePromptAndTheLineComeBackOnce) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  kt::TempDir dir;
  std::string program = dir.File("abcd", "#!/bin/sh\necho \"ran $0\"\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  kt::SpawnOptions o;
  o.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
  o.terminal = true;
  o.lineMode = true;
  o.columns = 40;
  o.in = o.out = o.err = kt::Io::Tty;
  o.env = {"PS1=$ ", "PS2=", "HISTFILE=/dev/null", "TERM=xterm", "PATH=" + dir.path + ":/usr/bin:/bin"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  kt::Terminal t(p, 40, 24);
  const std::string prompt = "PROGRAM NAME - ";
  auto shown = [&](const std::string& text, size_t from = 0) {
    return t.WaitFor([&] { return t.written.find(text, from) != std::string::npos; });
  };
  ASSERT_TRUE(shown("$ "));
  kt::Type(p, kKestravo + "\n");
  ASSERT_TRUE(t.Answer()) << kt::Hex(t.written);  // where the prompt ends
  kt::Type(p, "ab");
  ASSERT_TRUE(shown(prompt + "\x1b[6nab")) << kt::Hex(t.written);
  kt::Type(p, "\x1A");
  ASSERT_TRUE(shown("Stopped")) << t.written;
  ASSERT_TRUE(shown("$ ", t.written.find("Stopped"))) << t.written;
  size_t mark = t.written.size();
  kt::Type(p, "fg\n");
  ASSERT_TRUE(t.Answer("c")) << kt::Hex(t.written.substr(mark));  // "c" before the answer
  ASSERT_TRUE(t.Answer()) << kt::Hex(t.written.substr(mark));     // where the prompt ends
  int row = t.answered.everRow;
  ASSERT_TRUE(t.WaitFor([&] { return t.Shows(row, prompt + "abc"); })) << kt::Hex(t.written.substr(mark));
  kt::Type(p, "d\r");
  ASSERT_TRUE(shown("ran " + program)) << t.written.substr(mark);
  ASSERT_TRUE(shown("$ ", t.written.find("ran "))) << t.written.substr(mark);
  std::string since = t.written.substr(mark, t.written.find("ran ") - mark);  // the prompt's part
  EXPECT_EQ(kt::Occurrences(since, prompt), 1u) << kt::Hex(since);
  EXPECT_EQ(kt::Occurrences(since, "ab"), 1u) << kt::Hex(since);
  EXPECT_EQ(t.screen.Text(row - t.screen.scrolled, row - t.screen.scrolled + 1), prompt + "abcd")
      << kt::Hex(since);
  EXPECT_EQ(kt::Occurrences(t.Text(), prompt), 2u) << t.Text();  // the first, and this one
  kt::Type(p, "exit\n");
  EXPECT_TRUE(kt::Finish(p, 5000));
}

// The harness's prompt on a terminal that edits lines until the prompt takes it into raw mode.
void StartPrompt(kt::Proc& p, const std::vector<std::string>& args) {
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "readline", "127"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.terminal = true;
  o.lineMode = true;
  o.in = o.out = o.err = kt::Io::Tty;
  ASSERT_TRUE(kt::Start(o, p));
}

// A signal that ends the program while a prompt reads in raw mode leaves the terminal as
// it was: line editing back, for a shell that would not put it back itself. Every signal of
// the related sessions' table that ends a program by default.
TEST(Prompt, EachSignalThatEndsItPutsTheTerminalBack) {
  // The prompt's handler takes the signal again under its default action, which the thread
  // sanitizer may hold back for good.
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT's core file: none, in the children too
  for (const plat::SignalRow& s : plat::kSignals) {
    if (!s.endsByDefault) continue;
    kt::Proc p;
    StartPrompt(p, {});
    ASSERT_TRUE(WaitRaw(p.master)) << s.sig;
    kill(p.pid, s.sig);
    ASSERT_TRUE(kt::Finish(p)) << s.sig;
    EXPECT_EQ(kt::TermSignal(p), s.sig);
    termios after{};
    ASSERT_EQ(tcgetattr(p.master, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << s.sig;
  }
}

// Each signal of the table reaches a handler of the program's own with the terminal as it
// was before the prompt when the signal would end or stop the program (so that it could),
// and in raw mode otherwise; the prompt then reads on in raw mode. A signal added to the
// table needs nothing more for the prompt.
TEST(Prompt, ThePromptPutsTheTerminalBackBeforeEverySignalThatWouldEndOrStopIt) {
  // The prompt's handler takes the signal again under the program's own handler, which the
  // thread sanitizer may hold back for good (about one run in a hundred under load).
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  kt::Proc p;
  StartPrompt(p, {"report"});
  for (const plat::SignalRow& s : plat::kSignals) {
    ASSERT_TRUE(WaitRaw(p.master)) << s.sig;
    p.ttyText.clear();
    kill(p.pid, s.sig);
    const std::string said = "sig " + std::to_string(s.sig) + " ";
    ASSERT_TRUE(kt::WaitTty(p, said) && kt::WaitTty(p, "\n")) << s.sig << ": " << p.ttyText;
    const std::string state = plat::SigPutsTerminalBack(s) ? "cooked" : "raw";
    EXPECT_NE(p.ttyText.find(said + state + "\n"), std::string::npos) << p.ttyText;
  }
  ASSERT_TRUE(WaitRaw(p.master));
  kt::Type(p, "ok\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_NE(p.ttyText.find("[ok]"), std::string::npos) << p.ttyText;
  EXPECT_EQ(kt::ExitCode(p), 0);
}

}  // namespace
