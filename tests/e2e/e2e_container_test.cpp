// The monitor as a container's first process (PID 1 of a PID namespace of its own, as a
// container engine makes it), and as the reaper of its child's orphans elsewhere: orphans are
// reaped at any time without the child's result being taken for another's, nothing of ours is
// left, signals from outside reach the child's group, an end by a signal becomes its status,
// Ctrl-Z and fg work with a terminal, and a daemon that left the child's group is handled at
// the end as the manual page says.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pidns.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;
using kt::StateOf;

// The monitor as PID 1, its output read through a pipe and its input fed through another.
struct First : ::testing::Test, kt::FirstRun {};

// Starts the monitor as PID 1; skips the test where the system makes no PID namespace.
#define START_AS_PID1(...)                                     \
  do {                                                         \
    std::string refused;                                       \
    bool started = Start(__VA_ARGS__, refused);                \
    if (!started && !refused.empty()) GTEST_SKIP() << refused; \
    ASSERT_TRUE(started) << "the first process did not start"; \
  } while (0)

// 100 orphans that end around the child: each is reaped, none is taken for the child, whose
// result is ours.
TEST_F(First, OrphansAreReapedAndTheChildsResultIsKept) {
  START_AS_PID1({kKestravo, kTestChild, "orphans", "100", "7"});
  int st = End();
  EXPECT_EQ(got, "zombies 0\n");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7) << st;
}

// Five monitors run one after the other inside: each leaves nothing behind. And as PID 1 the
// monitor starts no keeper: the namespace holds just it and its child.
TEST_F(First, NestedRunsLeaveNothingAndThereIsNoKeeper) {
  START_AS_PID1({kKestravo, "/bin/sh", "-c",
                 "for i in 1 2 3 4 5; do " + kKestravo + " /bin/true; done; exec " + kTestChild + " census"});
  int st = End();
  EXPECT_EQ(got, "others 0 zombies 0\n");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A SIGTERM from outside (docker stop) reaches the child's group: the child reports it.
TEST_F(First, SigtermFromOutsideReachesTheChild) {
  START_AS_PID1({kKestravo, kTestChild, "trap"});
  ASSERT_TRUE(WaitFor("pid "));
  ASSERT_TRUE(WaitFor("\n"));
  kill(fp.pid, SIGTERM);
  int st = End();
  EXPECT_NE(got.find("sig 15\n"), std::string::npos) << got;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A child that ignores SIGTERM: it goes on, and so does the monitor, which ends with the
// child's result once the child ends.
TEST_F(First, AChildThatIgnoresSigtermGoesOn) {
  START_AS_PID1({kKestravo, "/bin/sh", "-c", "trap '' TERM; echo ready; read line; echo \"got $line\"; exit 5"});
  ASSERT_TRUE(WaitFor("ready\n"));
  kill(fp.pid, SIGTERM);
  ASSERT_EQ(write(in, "more\n", 5), 5);
  ASSERT_TRUE(WaitFor("got more\n")) << got;
  int st = End();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 5) << st;
}

// The child stopped from outside (podman kill -s TSTP), then a signal that goes on with a
// continue (podman stop's TERM, a HUP, a user signal): the child runs again, what its trap
// writes arrives, and its status is ours. The played stop held only the reads of the
// terminal, never the child's output.
TEST_F(First, AfterAStopASignalPassedOnRunsTheChildAgainAndItsOutputArrives) {
  for (const char* sig : {"TERM", "HUP", "USR1"}) {
    got.clear();
    START_AS_PID1({kKestravo, "/bin/sh", "-c",
                   std::string("trap 'echo got ") + sig + "; exit 6' " + sig +
                       "; echo ready; while :; do sleep 0.1; done"});
    ASSERT_TRUE(WaitFor("ready\n")) << sig;
    pid_t child = 0;
    ASSERT_TRUE(kt::Await([&] {
      for (pid_t p : kt::ChildrenOf(fp.pid)) child = p;
      return child > 0;
    })) << sig;
    kill(fp.pid, SIGTSTP);
    ASSERT_TRUE(kt::Await([&] { return StateOf(child) == 'T'; })) << sig << ": the child did not stop";
    kill(fp.pid, sig[0] == 'T' ? SIGTERM : sig[0] == 'H' ? SIGHUP : SIGUSR1);
    int st = End();
    // The shell may also say how its sleep ended, before its trap runs.
    std::string line = std::string("got ") + sig + "\n";
    EXPECT_TRUE(got.rfind("ready\n", 0) == 0 && got.size() >= line.size() &&
                got.compare(got.size() - line.size(), line.size(), line) == 0)
        << sig << ": " << got;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 6) << sig << ": " << st;
    close(out);
    out = -1;
  }
}

// A played stop holds only the reads of the terminal, never the child's output: what the child
// wrote before it was stopped (here more than the pipes on its way hold, so that it waits to
// write the rest) keeps coming while it is stopped, and the rest once it is continued.
TEST_F(First, APlayedStopLetsTheOutputWrittenBeforeItThrough) {
  START_AS_PID1({kKestravo, "/bin/sh", "-c", kTestChild + " bytes 200000; echo done"});
  pid_t child = 0;
  ASSERT_TRUE(kt::Await([&] {
    for (pid_t p : kt::ChildrenOf(fp.pid)) child = p;
    return child > 0;
  }));
  ASSERT_TRUE(WaitFor(std::string(1, '\0')));  // the output comes; the rest waits for us
  // The writer waits for room: the pipes on its way are full.
  pid_t writer = 0;
  ASSERT_TRUE(kt::Await([&] {
    for (pid_t p : kt::ChildrenOf(child)) writer = p;
    return writer > 0;
  }));
  ASSERT_TRUE(kt::WaitAsleep(writer));
  kill(fp.pid, SIGTSTP);
  ASSERT_TRUE(kt::Await([&] { return StateOf(child) == 'T'; })) << "the child did not stop";
  // Our pipe and the child's, and the piece in hand: more than 100000 bytes.
  std::string before(100000, '\0');
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<char>(i % 256);
  EXPECT_TRUE(WaitFor(before, 5000)) << "held during the stop: " << got.size() << " bytes";
  EXPECT_EQ(StateOf(child), 'T');
  kill(fp.pid, SIGCONT);
  // The rest, to the end of the output (End would stop at the first byte 1).
  for (;;) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) break;
    char buf[65536];
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  int st = End();
  std::string all(200000, '\0');
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i % 256);
  EXPECT_TRUE(got == all + "done\n") << got.size() << " bytes";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A played stop holds the reads of the terminal: what is typed meanwhile is not taken. Once a
// signal passed on with a continue has run the child again, the terminal is read again, and a
// line typed there reaches the child's trap.
TEST_F(First, AfterAStopTheTerminalIsReadAgainOnceTheChildRuns) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));  // nobody reads the master
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
  std::string refused;
  bool started = StartReading({kKestravo, "/bin/sh", "-c",
                               "trap 'read l; echo \"got $l\"; exit 6' USR1; echo ready; "
                               "while :; do sleep 0.1; done"},
                              terminal, refused);
  close(terminal);
  if (!started) close(master);
  if (!started && !refused.empty()) GTEST_SKIP() << refused;
  ASSERT_TRUE(started) << "the first process did not start";
  ASSERT_TRUE(WaitFor("ready\n"));
  pid_t child = 0;
  ASSERT_TRUE(kt::Await([&] {
    for (pid_t p : kt::ChildrenOf(fp.pid)) child = p;
    return child > 0;
  }));
  kill(fp.pid, SIGTSTP);
  ASSERT_TRUE(kt::Await([&] { return StateOf(child) == 'T'; })) << "the child did not stop";
  kill(fp.pid, SIGUSR1);
  ASSERT_EQ(write(master, "hello\n", 6), 6);
  int st = End();
  close(master);
  EXPECT_NE(got.find("got hello\n"), std::string::npos) << got;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 6) << st;
}

// A child ended by SIGINT or SIGQUIT: elsewhere the monitor ends by the same signal; as PID 1,
// which the system does not end by its own signal, with the matching status.
TEST_F(First, AChildEndedBySigintGivesTheMatchingStatus) {
  for (int sig : {SIGINT, SIGQUIT}) {
    got.clear();
    START_AS_PID1({kKestravo, kTestChild, "signal", std::to_string(sig)});
    int st = End();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + sig) << sig << ": " << st;
    close(out);
    out = -1;
  }
}

// Outside a namespace the monitor is the reaper of what its child orphans: a daemon (two
// forks and setsid, out of the child's group) that ends while the monitor runs is reaped by
// it. At a normal end a daemon that still runs goes on; at any other end it is killed.
struct Subreaper : ::testing::Test {
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  kt::TempDir dir;
  std::string file = dir.path + "/daemon";
  pid_t Daemon() {
    std::ifstream f(file);
    long pid = 0;
    f >> pid;
    return static_cast<pid_t>(pid);
  }
};

TEST_F(Subreaper, ADaemonThatEndsWhileTheMonitorRunsIsReapedByIt) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "daemon", "50", file};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitOut(p, "daemon\n"));
  pid_t daemon = Daemon();
  ASSERT_GT(daemon, 0);
  // It came to the monitor, not to us or to init, and once it has ended it is reaped there.
  bool gone = kt::Await([&] { return StateOf(daemon) == 0; });
  EXPECT_TRUE(gone) << "state " << StateOf(daemon);
  kt::CloseInput(p);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 0);
}

// The child has ended and the monitor still delivers its output when the daemon ends: the
// monitor reaps it by its end at the latest, and never leaves it to us (init's place). Where
// the child's end is kept unreaped (the test build acts as on a kernel that signals groups only
// by id), which hides the daemon from a look at the first child that has ended, it is reaped
// while the monitor runs.
TEST_F(Subreaper, ADaemonThatEndsAfterTheChildIsReapedToo) {
  for (bool kept : {false, true}) {
    unlink(file.c_str());
    std::string done = dir.path + "/done";
    unlink(done.c_str());
    kt::SpawnOptions o;
    o.argv = {kept ? kt::kFaulty : kKestravo, "/bin/sh", "-c",
              kTestChild + " daemon 60000 " + file + " </dev/null; exec " + kTestChild + " big 120000 " + done};
    if (kept) o.env = {"KESTRAVO_FAULT=GroupSignalById:1:1"};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    pid_t child = kt::AwaitPidInFile(done);
    ASSERT_GT(child, 0) << "the child never ended";
    ASSERT_TRUE(kt::WaitGone(child));
    pid_t daemon = Daemon();
    ASSERT_GT(daemon, 0);
    kill(daemon, SIGKILL);
    bool dead = kt::Await([&] {  // a zombie of the monitor's, or reaped (only reaped where kept)
      char state = StateOf(daemon);
      return kept ? state == 0 : state == 'Z' || state == 0;
    });
    EXPECT_TRUE(dead) << (kept ? "kept: " : "") << "state " << StateOf(daemon);
    EXPECT_EQ(kt::ExitCode(p), -1) << "the monitor ended before its output was read";
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 0);
    EXPECT_EQ(p.outText.size(), std::string("daemon\n").size() + 120000);
    EXPECT_EQ(StateOf(daemon), 0) << (kept ? "kept: " : "") << "left to us unreaped";
  }
}

TEST_F(Subreaper, ADaemonGoesOnAfterANormalEndAndEndsWithAnyOther) {
  struct Row {
    const char* end;
    std::string monitor;
    std::vector<std::string> env;
    int code;
    bool killed;
  } rows[] = {
      {"normal", kKestravo, {}, 0, false},
      {"error exit", kt::kFaulty, {"KESTRAVO_FAULT=DosCloseQueue:1:8"}, 127, true},
  };
  for (const Row& r : rows) {
    unlink(file.c_str());
    kt::SpawnOptions o;
    o.argv = {r.monitor, kTestChild, "daemon", "60000", file};
    o.env = r.env;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::WaitOut(p, "daemon\n"));
    pid_t daemon = Daemon();
    ASSERT_GT(daemon, 0);
    kt::CloseInput(p);
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), r.code) << r.end;
    if (r.killed) {
      EXPECT_TRUE(kt::WaitGone(daemon)) << r.end;
    } else {
      char state = StateOf(daemon);
      EXPECT_TRUE(state != 0 && state != 'Z') << r.end << ": state " << state;
      kill(daemon, SIGKILL);
      EXPECT_TRUE(kt::WaitGone(daemon));
    }
  }
}

}  // namespace
