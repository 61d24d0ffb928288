// The keeper and the signals after a child's end touch no process but the child's own: in a
// PID namespace of their own, as an unprivileged user, with a bystander of the same user that
// takes the child's old process id by force where it can, and a same-user process that pokes at
// the monitor's descriptors. (Outside a namespace, as root, a keeper gone wrong could end every
// process of the machine: these tests run only inside one.)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pidns.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;
using kt::StateOf;
using kt::Await;
using Clock = std::chrono::steady_clock;

// The programs that the unprivileged user runs: the build's own, or copies of them where the
// build's folders are closed to that user (a checkout in root's home).
struct Programs {
  std::string kestravo = kKestravo, faulty = kt::kFaulty, harness = kt::kHarness, childDir = TESTCHILD_DIR;
};
Programs g_programs;

// The programs run by their bare names, found on PATH.
void TestProgramsOnPath() {
  const char* path = std::getenv("PATH");
  std::string dirs = g_programs.childDir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  setenv("PATH", dirs.c_str(), 1);
}

// Reads fd until it holds a whole line; "" after timeoutMs.
std::string ReadLine(int fd, int timeoutMs = 10000) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) != 1) return "";
    char c;
    if (read(fd, &c, 1) != 1) return "";
    got += c;
  }
  return got;
}

// Alive, and not about to die: a SIGKILL sent to it shows among its pending signals at once.
bool Alive(pid_t pid) {
  char s = StateOf(pid);
  if (s == 0 || s == 'Z' || s == 'X') return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    if (mask & (1ull << (SIGKILL - 1))) return false;
  }
  return true;
}

// The namespace's processes, one "pid ppid pgid sid state name" each, for a message.
std::string Census() {
  std::string out;
  for (int pid = 1; pid < 4096; ++pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    size_t open = stat.find('('), paren = stat.rfind(')');
    if (open == std::string::npos || paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    std::string state;
    long ppid = 0, pgid = 0, sid = 0;
    fields >> state >> ppid >> pgid >> sid;
    out += "\n  " + std::to_string(pid) + " " + std::to_string(ppid) + " " + std::to_string(pgid) + " " +
           std::to_string(sid) + " " + state + " " + stat.substr(open + 1, paren - open - 1);
  }
  return out;
}

// A monitor of user nobody whose child says its pid and waits for the end of its input
// (which we hold); its keeper is its other child.
struct MonitorRun {
  pid_t monitor = -1, child = -1, keeper = -1;
  int in = -1, out = -1;
};

std::string StartMonitor(MonitorRun& r, const std::string& monitor = g_programs.kestravo) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "pipes";
  r.monitor = kt::StartAs(kt::kNobody, {monitor, kTestChild, "pid"}, in[0], out[1], false);
  close(in[0]);
  close(out[1]);
  r.in = in[1];
  r.out = out[0];
  std::string line = ReadLine(r.out);
  if (line.rfind("pid ", 0) != 0) return "the child said " + line;
  r.child = static_cast<pid_t>(std::atol(line.c_str() + 4));
  bool found = Await([&] {
    for (pid_t p : kt::ChildrenOf(r.monitor))
      if (p != r.child) r.keeper = p;
    return r.keeper > 0;
  });
  return found ? "" : "no keeper";
}

// Every process left in the namespace goes; we are its first process and reap them.
void EndAll() {
  kill(-1, SIGKILL);
  kt::WaitNoChildren(20000);
}

#define REQUIRE(cond, text) \
  if (!(cond)) return std::string(text)

// Each test needs a PID namespace and an unprivileged user that can run the programs: where
// the build's folders are closed to that user, the programs are copied into a folder of the
// test's own that is open to every user.
struct Keeper : ::testing::Test {
  kt::TempDir copies;
  void SetUp() override {
    std::string why = kt::WhyNoPidNamespace();
    if (!why.empty()) GTEST_SKIP() << why;
    g_programs = Programs();
    std::vector<std::string> built = {g_programs.kestravo, g_programs.faulty, g_programs.harness,
                                      kt::kTestChildPath};
    if (kt::WhyCannotRun(kt::kNobody, built).empty()) return;
    chmod(copies.path.c_str(), 0755);
    std::vector<std::string> copied;
    for (const std::string& b : built) {
      std::string to = copies.path + "/" + std::filesystem::path(b).filename().string();
      std::error_code ec;
      std::filesystem::copy_file(b, to, ec);
      chmod(to.c_str(), 0755);
      copied.push_back(to);
    }
    g_programs = {copied[0], copied[1], copied[2], copies.path};
    why = kt::WhyCannotRun(kt::kNobody, copied);
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// Nothing that another process of the monitor's own user sends can make the keeper act: the
// keeper reads nothing from outside (it holds no channel: no socket among the monitor's
// descriptors, which it shares). A same-user process that takes a copy of every descriptor of
// the monitor's and shuts down or sends an empty message into every socket among them changes
// nothing: the child runs on, and the monitor ends with its result. SIGKILL of the monitor then
// ends the child's group and nothing else.
TEST_F(Keeper, NothingSentFromOutsideMakesTheKeeperAct) {
  std::string why;
  bool ran = kt::InPidNamespace([] {
    TestProgramsOnPath();
    pid_t bystander = kt::StartAs(kt::kNobody, {"/bin/sleep", "60"}, -1, -1, true);
    for (bool killMonitor : {false, true}) {
      MonitorRun r;
      std::string started = StartMonitor(r);
      REQUIRE(started.empty(), started);
      std::vector<int> numbers;
      int sockets = 0;
      for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(r.keeper) + "/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        numbers.push_back(std::atoi(e.path().filename().c_str()));
        if (target.rfind("socket:", 0) == 0) ++sockets;
      }
      REQUIRE(sockets == 0, "the keeper holds a socket: something could talk to it");
      pid_t forger = fork();
      if (forger == 0) {
        if (setgid(kt::kNobody) != 0 || setuid(kt::kNobody) != 0) _exit(10);
        int monitor = static_cast<int>(syscall(SYS_pidfd_open, r.monitor, 0));
        if (monitor < 0) _exit(11);
        for (int n : numbers) {
          int copy = static_cast<int>(syscall(SYS_pidfd_getfd, monitor, n, 0));
          if (copy < 0) continue;
          char nothing = 0;
          send(copy, &nothing, 0, MSG_NOSIGNAL);  // only a socket takes these
          shutdown(copy, SHUT_RDWR);
          close(copy);
        }
        _exit(0);
      }
      int st = 0;
      REQUIRE(kt::WaitChild(forger, st), "the forger did not end");
      REQUIRE(WIFEXITED(st) && WEXITSTATUS(st) == 0, "the forger failed: " + std::to_string(st));
      REQUIRE(Alive(r.child), "the child was killed by what the forger did");
      if (killMonitor) {
        kill(r.monitor, SIGKILL);
        REQUIRE(kt::WaitChild(r.monitor, st), "the monitor did not end");
        REQUIRE(kt::WaitGone(r.child), "the child outlived the monitor's SIGKILL");
        REQUIRE(kt::WaitGone(r.keeper), "the keeper did not end");
      } else {
        close(r.in);  // the child's input ends: it ends, and so does the monitor, with its result
        REQUIRE(kt::WaitChild(r.monitor, st), "the monitor did not end");
        REQUIRE(WIFEXITED(st) && WEXITSTATUS(st) == 0, "the monitor ended with " + std::to_string(st));
        REQUIRE(kt::WaitGone(r.keeper), "the keeper outlived the monitor");
      }
      close(r.out);
      REQUIRE(Alive(bystander), "the bystander was killed");
    }
    EndAll();
    return std::string();
  }, why);
  if (!ran) GTEST_SKIP() << why;
  EXPECT_EQ(why, "");
}

// The child's id taken by a bystander of the same user after the child is gone, before the
// keeper acts (it is held stopped until then): the keeper ends the child's own group, which
// is empty, and never the bystander's. Also where the kernel cannot signal a group by
// descriptor (the test build acts so): the child is gone, so its group's id is not used.
TEST_F(Keeper, AGroupIdTakenByAnotherProcessIsNeverSignalled) {
  for (bool byDescriptor : {true, false}) {
    std::string why;
    bool ran = kt::InPidNamespace([byDescriptor] {
      TestProgramsOnPath();
      if (!byDescriptor) setenv("KESTRAVO_FAULT", "KeeperGroupSignal:1:1", 1);
      MonitorRun r;
      std::string started = StartMonitor(r, byDescriptor ? g_programs.kestravo : g_programs.faulty);
      REQUIRE(started.empty(), started);
      kill(r.keeper, SIGSTOP);
      REQUIRE(Await([&] { return StateOf(r.keeper) == 'T'; }), "the keeper did not stop");
      kill(r.monitor, SIGKILL);
      int st = 0;
      REQUIRE(kt::WaitChild(r.monitor, st), "the monitor did not end");
      // Its child dies with it, comes to us and is reaped: its id is free.
      REQUIRE(kt::WaitChild(r.child, st), "the child did not come to us");
      // A sanitizer's runtime may start a process of its own meanwhile: try again, for a while.
      pid_t bystander = -1;
      for (auto deadline = Clock::now() + std::chrono::seconds(5); bystander != r.child && Clock::now() < deadline;) {
        if (bystander > 0) {
          kill(bystander, SIGKILL);
          kt::WaitChild(bystander, st);
        }
        // A leak checker's helper (a clone without an exit signal) orphaned by the child's
        // end is in the child's group, and holds its id until we reap it.
        auto strays = [] {
          int any = 0;
          while (waitpid(-1, &any, WNOHANG | __WALL) > 0) {
          }
        };
        if (!Await([&] { strays(); return kt::NextPidWillBe(r.child); }, 2000)) break;
        int ready[2];
        REQUIRE(pipe(ready) == 0, "pipe");
        bystander = kt::StartAs(kt::kNobody, {"/bin/sh", "-c", "echo; exec sleep 60"}, -1, ready[1], true);
        close(ready[1]);
        ReadLine(ready[0]);
        close(ready[0]);
      }
      REQUIRE(bystander == r.child, "the id " + std::to_string(r.child) + " was not taken (" +
                                        std::to_string(bystander) + "); the processes:" + Census());
      REQUIRE(getpgid(bystander) == r.child, "the bystander leads no group of that id");
      kill(r.keeper, SIGCONT);
      REQUIRE(kt::WaitChild(r.keeper, st), "the keeper did not end");
      REQUIRE(Alive(bystander), "the bystander was killed");
      EndAll();
      return std::string();
    }, why);
    if (!ran) GTEST_SKIP() << why;
    EXPECT_EQ(why, "") << (byDescriptor ? "by descriptor" : "by the group's id");
  }
}

// While the monitor runs on after its child's end, a signal passed on reaches only what the
// child left, never a bystander that took the child's id: where the kernel signals a group by
// a descriptor of its leader, the child is reaped and its id may be taken, but the descriptor
// names the child's own group; elsewhere (the test build acts so) the child stays unreaped,
// and no other process can take its id at all.
TEST_F(Keeper, ASignalAfterTheChildsEndNeverReachesABystander) {
  for (bool byDescriptor : {true, false}) {
    std::string why;
    bool ran = kt::InPidNamespace([byDescriptor] {
      TestProgramsOnPath();
      if (!byDescriptor) setenv("KESTRAVO_FAULT", "GroupSignalById:1:1", 1);
      kt::TempDir dir;
      chmod(dir.path.c_str(), 0777);
      std::string file = dir.path + "/pid";
      int out[2];
      REQUIRE(pipe2(out, O_CLOEXEC) == 0, "pipe");
      // More than reaches the pipe we do not read: the monitor waits to deliver the rest.
      pid_t monitor = kt::StartAs(kt::kNobody, {byDescriptor ? g_programs.kestravo : g_programs.faulty, kTestChild, "big", "120000", file},
                                  -1, out[1], false);
      close(out[1]);
      pid_t child = kt::AwaitPidInFile(file);
      REQUIRE(child > 0, "the child never said its pid");
      REQUIRE(kt::AwaitEndSeen(monitor, child), "the child did not end");
      if (byDescriptor) REQUIRE(Await([&] { return StateOf(child) == 0; }), "the child was not reaped");
      pid_t bystander = -1;
      for (int attempt = 0; attempt < 5 && bystander != child; ++attempt) {
        if (bystander > 0) {
          kill(bystander, SIGKILL);
          int st;
          kt::WaitChild(bystander, st);
        }
        if (!kt::NextPidWillBe(child)) break;  // the id is held
        bystander = kt::StartAs(kt::kNobody, {"/bin/sleep", "60"}, -1, -1, true);
      }
      if (byDescriptor) {
        REQUIRE(bystander == child, "the child's id could not be taken (" + std::to_string(bystander) + ")");
      } else {
        REQUIRE(bystander != child, "another process took the id of the monitor's unreaped child");
        if (bystander < 0) bystander = kt::StartAs(kt::kNobody, {"/bin/sleep", "60"}, -1, -1, true);
      }
      REQUIRE(Await([&] { return getpgid(bystander) == bystander; }), "the bystander leads no group");
      kill(monitor, SIGHUP);  // meant to end the monitor: it goes on to the child's group first
      int st = 0;
      REQUIRE(kt::WaitChild(monitor, st), "the monitor did not end");
      REQUIRE(WIFSIGNALED(st) && WTERMSIG(st) == SIGHUP, "the monitor did not end by SIGHUP");
      REQUIRE(Alive(bystander), "the bystander was killed");
      close(out[0]);
      EndAll();
      return std::string();
    }, why);
    if (!ran) GTEST_SKIP() << why;
    EXPECT_EQ(why, "") << (byDescriptor ? "by descriptor" : "by the group's id");
  }
}

// A start that fails after the program's process was made (its interpreter is missing): the
// process is reaped at once, and when its id has been taken by a bystander, the end of the
// starter by SIGKILL (the keeper's case, a library program here) leaves the bystander alone.
TEST_F(Keeper, AFailedStartLeavesNothingToKill) {
  std::string why;
  bool ran = kt::InPidNamespace([] {
    TestProgramsOnPath();
    kt::TempDir dir;
    chmod(dir.path.c_str(), 0755);
    std::string script = dir.path + "/broken";
    std::ofstream(script) << "#!/nonexistent/interpreter\n";
    chmod(script.c_str(), 0755);
    int in[2], out[2];
    REQUIRE(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0, "pipes");
    REQUIRE(kt::NextPidWillBe(200), "the ids cannot be set");
    pid_t starter = kt::StartAs(kt::kNobody, {g_programs.harness, "startsession", script}, in[0], out[1], false);
    close(in[0]);
    close(out[1]);
    std::string said = ReadLine(out[0]);
    REQUIRE(said.rfind("rc ", 0) == 0 && said != "rc 0\n", "the start did not fail: " + said);
    pid_t keeper = 0;
    REQUIRE(Await([&] {
      for (pid_t p : kt::ChildrenOf(starter)) keeper = p;
      return keeper > 0;
    }), "no keeper");
    // The failed program's descriptor left the table of groups with it: nothing of ours names it.
    for (pid_t held : kt::PidfdsHeldBy(keeper)) REQUIRE(held <= 0 || held == starter, "a descriptor names " + std::to_string(held));
    // The failed program's id came after the starter's and is free again: bystanders take
    // every free id from there on, each leading a group of its own id.
    std::vector<pid_t> bystanders;
    for (pid_t id = starter + 1; id < starter + 64; ++id) {
      if (!kt::NextPidWillBe(id)) continue;
      int ready[2];
      REQUIRE(pipe(ready) == 0, "pipe");
      pid_t b = kt::StartAs(kt::kNobody, {"/bin/sh", "-c", "echo; exec sleep 60"}, -1, ready[1], true);
      close(ready[1]);
      ReadLine(ready[0]);
      close(ready[0]);
      bystanders.push_back(b);
    }
    REQUIRE(!bystanders.empty(), "no id could be taken");
    kill(starter, SIGKILL);
    int st = 0;
    REQUIRE(kt::WaitChild(starter, st), "the starter did not end");
    REQUIRE(kt::WaitChild(keeper, st), "the keeper did not end");
    for (pid_t b : bystanders) REQUIRE(Alive(b), "a bystander was killed: " + std::to_string(b));
    close(in[1]);
    close(out[0]);
    EndAll();
    return std::string();
  }, why);
  if (!ran) GTEST_SKIP() << why;
  EXPECT_EQ(why, "");
}

}  // namespace
