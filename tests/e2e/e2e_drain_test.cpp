// The end of a run as its users meet it: short lines to a slow reader, a child that grows its
// own pipe, signals after the child's end, a reader that has gone, the caller's pipes left as
// they were given, and nothing of ours left for a reaper.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/sigtable.h"
#include "tests/support/harness.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;

using Clock = std::chrono::steady_clock;

int Left(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Reads fd to its end in reads of at most piece bytes, within the deadline.
std::string ReadSlowly(int fd, size_t piece, Clock::time_point deadline) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, Left(deadline)) != 1) break;
    ssize_t n = read(fd, buf, std::min(piece, sizeof buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

extern "C" char** environ;

// Our environment with the test programs' directory first on PATH, for a program started
// here by hand: it finds the test child by its bare name.
struct TestEnv {
  std::vector<std::string> strings;
  std::vector<char*> envp;
  TestEnv() {
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("PATH=", 0) != 0) strings.push_back(*e);
    const char* path = std::getenv("PATH");
    strings.push_back(std::string("PATH=") + TESTCHILD_DIR + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// Starts argv with its standard input on in (-1: /dev/null) and its output on out, with
// extra (NAME=value) added to the environment.
pid_t StartOn(const std::vector<std::string>& argv, int in, int out, const std::vector<std::string>& extra = {}) {
  static TestEnv env;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp(env.envp.begin(), env.envp.end() - 1);
  for (const std::string& e : extra) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (in < 0) in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    kt::DefaultSignals();
    execve(args[0], args.data(), envp.data());
    _exit(99);
  }
  return pid;
}

// A shell loop of short lines, read a byte at a time as a shell's read loop takes them:
// whatever the pieces' sizes, every line arrives, the last one too.
TEST(Drain, ShortLinesToAReaderThatTakesAByteAtATimeAllArrive) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, "/bin/sh", "-c",
            "i=0; while [ $i -lt 20000 ]; do echo line $i; i=$((i+1)); done; echo error >&2"};
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  std::string got = ReadSlowly(p.out, 1, Clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 0);
  std::string want;
  for (int i = 0; i < 20000; ++i) want += "line " + std::to_string(i) + "\n";
  want += "error\n";
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// A child that makes its own output pipe hold a mebibyte and fills it before it ends: all of
// it comes, to a file and to a pipe.
TEST(Drain, AChildThatGrowsItsOwnPipeLosesNothing) {
  constexpr size_t kBytes = 1000000;
  std::string want(kBytes, '\0');
  for (size_t i = 0; i < kBytes; ++i) want[i] = static_cast<char>(i % 256);
  kt::TempDir dir;
  for (bool toFile : {true, false}) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, kTestChild, "grow", "1048576", std::to_string(kBytes)};
    o.in = kt::Io::DevNull;
    if (toFile) {
      o.out = kt::Io::File;
      o.outFile = dir.path + "/out";
    }
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 0);
    std::string got = toFile ? kt::ReadFile(o.outFile) : p.outText;
    ASSERT_EQ(got.size(), kBytes) << (toFile ? "file" : "pipe");
    EXPECT_TRUE(got == want);
  }
}

// Orphans of the monitor come to us, so that what it leaves behind can be seen and reaped.
struct AfterTheEnd : ::testing::Test {
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  kt::TempDir dir;
  std::string file = dir.path + "/pid";

  // Starts a child that writes 120 KB (more than reaches our pipe), says its pid and ends,
  // without our reading a byte; returns once it has ended and the monitor knows it, the rest
  // of its output still on its way.
  pid_t StartAndAwaitTheChildsEnd(kt::Proc& p) {
    unlink(file.c_str());  // a file of an earlier run names another child
    kt::SpawnOptions o;
    o.argv = {kKestravo, kTestChild, "big", "120000", file};
    o.in = kt::Io::DevNull;
    if (!kt::Start(o, p)) return -1;
    pid_t child = kt::AwaitPidInFile(file);
    if (child <= 0 || !kt::AwaitEndSeen(p.pid, child)) return -1;
    return child;
  }
};

// A resize or a user signal after the child's end goes on to what it left and costs no byte.
TEST_F(AfterTheEnd, AResizeOrAUserSignalCostsNoByte) {
  for (const plat::SignalRow& s : plat::kSignals) {
    if (s.stop || s.ending) continue;
    const int sig = s.sig;
    kt::Proc p;
    ASSERT_GT(StartAndAwaitTheChildsEnd(p), 0);
    kill(p.pid, sig);
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 0) << sig;
    EXPECT_TRUE(p.outText == std::string(120000, 'b')) << sig << ": " << p.outText.size() << " bytes";
  }
}

// A signal meant to end the monitor may cut the rest short, and then the monitor ends by it:
// the caller learns that it was ended, never a plain 0.
TEST_F(AfterTheEnd, ASignalMeantToEndTheMonitorEndsItByThatSignal) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  for (const plat::SignalRow& s : plat::kSignals) {
    if (!s.ending) continue;
    const int sig = s.sig;
    kt::Proc p;
    ASSERT_GT(StartAndAwaitTheChildsEnd(p), 0);
    kill(p.pid, sig);
    int st = 0;
    ASSERT_TRUE(kt::WaitChild(p.pid, st));  // without reading: the wait was cut short
    p.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << sig << ": status " << st;
    EXPECT_FALSE(WCOREDUMP(st)) << sig;
  }
}

// A TCP connection on the loopback: our end (accepted) and theirs; false when there is none.
bool LoopbackConnection(int& ours, int& theirs) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) == 0;
  theirs = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = theirs >= 0 && connect(theirs, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ours = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  if (ours >= 0) return true;
  if (theirs >= 0) close(theirs);
  return false;
}

// Whether signal sig is pending for the whole of process pid ("ShdPnd:" of /proc/PID/status).
bool PendingForTheProcess(pid_t pid, int sig) {
  std::string status = kt::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\nShdPnd:");
  return at != std::string::npos && (std::strtoull(status.c_str() + at + 8, nullptr, 16) >> (sig - 1)) & 1;
}

// A signal that came before the child's end is one before it, however late its handler runs
// (a busy machine): the order is the order of arrival. The monitor's main thread, the only one
// that takes its signals, is held (traced and stopped) while a SIGTERM comes and while the
// child ends; the SIGTERM waits for it, pending for the process when the end is seen. Once let
// go, its handler passes it on to what is left of the group, and the drain goes on: every byte
// comes and the monitor ends with the child's status, never by the signal.
TEST_F(AfterTheEnd, ASignalBeforeTheEndWhoseHandlerRunsAfterItCostsNoByte) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  kt::SpawnOptions o;
  o.argv = {kKestravo, "/bin/sh", "-c", "echo ready; read go; exec " + kTestChild + " big 120000 " + file};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitOut(p, "ready\n"));  // the relays and the watcher run
  if (ptrace(PTRACE_SEIZE, p.pid, nullptr, nullptr) != 0) GTEST_SKIP() << "no tracing here: " << std::strerror(errno);
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, p.pid, nullptr, nullptr), 0);
  int st = 0;
  ASSERT_EQ(waitpid(p.pid, &st, __WALL), p.pid);
  ASSERT_TRUE(WIFSTOPPED(st)) << st;
  kill(p.pid, SIGTERM);
  EXPECT_TRUE(PendingForTheProcess(p.pid, SIGTERM)) << "a thread other than the main one took it";
  kt::Send(p, "go\n");
  pid_t child = kt::AwaitPidInFile(file);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(kt::AwaitEndSeen(p.pid, child));
  EXPECT_TRUE(PendingForTheProcess(p.pid, SIGTERM));
  ASSERT_EQ(ptrace(PTRACE_DETACH, p.pid, nullptr, nullptr), 0);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << "status " << p.status;
  EXPECT_TRUE(p.outText == "ready\n" + std::string(120000, 'b')) << p.outText.size() << " bytes";
}

// A reader that has gone: the monitor stops copying, and ends with the status of a program
// ended by SIGPIPE once the child has ended; its own lines too. A pipe whose reader has
// closed, a socket whose reader closed with data unread (a local one, and a TCP connection,
// whose reset the next write meets), a terminal whose other side has gone: each is a reader
// that has gone, not a failure.
TEST(Drain, AReaderThatHasGoneGives141) {
  enum class Road { Pipe, Socket, Tcp, Terminal };
  struct Row {
    Road road;
    std::vector<std::string> argv;
  } rows[] = {
      {Road::Pipe, {kKestravo, kTestChild, "quick", "hi"}},
      {Road::Pipe, {kKestravo, kTestChild, "bytes", "300000"}},
      {Road::Pipe, {kKestravo, "--help"}},
      {Road::Pipe, {kKestravo, "DEBUG", kTestChild, "PARMS(exit", "3)"}},
      // A child ended by SIGINT, which would end the monitor by SIGINT: its reader's end counts.
      {Road::Pipe, {kKestravo, "/bin/sh", "-c", "echo x; kill -INT $$"}},
      {Road::Socket, {kKestravo, kTestChild, "bytes", "3000000"}},
      {Road::Tcp, {kKestravo, kTestChild, "bytes", "3000000"}},
      {Road::Terminal, {kKestravo, kTestChild, "bytes", "300000"}},
  };
  for (const Row& r : rows) {
    int ours = -1, theirs = -1;
    int fds[2];
    if (r.road == Road::Pipe) {
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      close(fds[0]);  // gone before the output comes
      theirs = fds[1];
    } else if (r.road == Road::Socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      ours = fds[0];
      theirs = fds[1];
    } else if (r.road == Road::Tcp) {
      if (!LoopbackConnection(ours, theirs)) {
        std::fprintf(stderr, "no TCP connection on the loopback here: the TCP row is left out\n");
        continue;
      }
    } else {
      ASSERT_EQ(openpty(&ours, &theirs, nullptr, nullptr, nullptr), 0);
      fcntl(ours, F_SETFD, FD_CLOEXEC);
      fcntl(theirs, F_SETFD, FD_CLOEXEC);
    }
    pid_t pid = StartOn(r.argv, -1, theirs);
    close(theirs);
    if (ours >= 0) {
      // The reader goes once output has come, leaving it unread.
      pollfd p{ours, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 10000), 1);
      close(ours);
    }
    int st = 0;
    ASSERT_TRUE(kt::WaitChild(pid, st)) << r.argv[1];
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 141) << r.argv[1] << " road " << static_cast<int>(r.road)
                                                         << ": status " << st;
  }
}

// The pipes that the caller hands us stay as they were given, also ones it made small, and
// the monitor leaves no process of its own behind for a reaper: runs under us as subreaper,
// and each time no other child of ours is left once the monitor has been reaped. Also where
// groups are signalled by their ids (the test build takes that road when asked), where the
// monitor keeps its ended child unreaped to its own end.
TEST_F(AfterTheEnd, TheCallersPipesStayAsGivenAndNothingOfOursIsLeft) {
  long page = sysconf(_SC_PAGESIZE);
  for (int run = 0; run < 6; ++run) {
    const bool byId = run % 2 == 1;
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_GE(fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(page)), 0);
    int inSize = fcntl(in[0], F_GETPIPE_SZ);
    pid_t pid = StartOn({byId ? kt::kFaulty : kKestravo, kTestChild, "cat"}, in[0], out[1],
                        byId ? std::vector<std::string>{"KESTRAVO_FAULT=GroupSignalById:1:1"} : std::vector<std::string>{});
    close(in[0]);
    close(out[1]);
    std::string input(200000, 'x');
    std::thread feed([&] {
      size_t at = 0;
      while (at < input.size()) {
        ssize_t w = write(in[1], input.data() + at, input.size() - at);
        if (w <= 0) break;
        at += static_cast<size_t>(w);
      }
      EXPECT_EQ(fcntl(in[1], F_GETPIPE_SZ), inSize);
      close(in[1]);
    });
    std::string got = ReadSlowly(out[0], 4096, Clock::now() + std::chrono::seconds(20));
    EXPECT_EQ(fcntl(out[0], F_GETPIPE_SZ), page);
    feed.join();
    close(out[0]);
    int st = 0;
    ASSERT_TRUE(kt::WaitChild(pid, st));
    EXPECT_EQ(got.size(), input.size()) << got.substr(0, 200);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    int other = 0;
    EXPECT_EQ(waitpid(-1, &other, WNOHANG | __WALL), -1) << "a process of the monitor's was left" << (byId ? " (by id)" : "");
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
