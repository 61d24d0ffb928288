// Generated runs of the real monitor: each case, made from a seed, picks what the child writes
// (sizes from 1 byte to 64 KiB, output and error in turn or in bursts, pauses, a pipe it grows,
// an early close, a grandchild that goes on after its end), how the output is read (fast,
// slow, a byte at a time, stalling, a reader that leaves), the roads of standard output and
// input, the child's handles on pipes or on a terminal of its own (--tty=always), signals
// during the run and after the child's end, and the CPUs. Each run checks the
// exact bytes (a pattern with positions, so a loss says where), the exit status, that the
// monitor ends although a grandchild holds the pipe, and that no process is left.
//
// make stress runs kShards x kRunsPerShard cases; SEED=n runs that case alone; TORTURE_SECONDS=s
// runs cases for that long in each shard (make torture), from TORTURE_BASE (else from the
// clock), and prints the range it covered.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pattern.h"
#include "tests/support/torture.h"

namespace {

namespace tt = kt::torture;
using Clock = std::chrono::steady_clock;

constexpr int kShards = 8;
constexpr int kRunsPerShard = 40;
constexpr int kRunMs = 60000;  // the bound of one run

// Found on PATH, where the test programs' directory comes first: a bare name stays short
// wherever the checkout is.
const char kChild[] = "kestravo_torturechild";

// The bytes the child writes, its report of its input included, as they reach the monitor's
// output: what the output must begin with, exactly.
std::string ChildBytes(const tt::Case& c) {
  std::string all;
  uint64_t pos = 0;
  bool open = true;
  for (const tt::Act& a : c.acts) {
    if (a.step == tt::Step::CloseOut) open = false;
    if (a.step != tt::Step::Write || !open) continue;
    size_t at = all.size();
    all.resize(at + a.size);
    kt::PatternFill(tt::ChildSeed(c.seed), pos, &all[at], a.size);
    pos += a.size;
  }
  if (open) {
    bool fed = c.in == tt::In::Pipe || c.in == tt::In::File || c.in == tt::In::Socket;
    std::string input = fed ? tt::MakeInput(c) : "";
    all += tt::InputReport(input.size(), tt::Fnv(input.data(), input.size()));
  }
  return tt::AsDelivered(c, all);
}

void Pause(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// Reads fd to its end (or, from a terminal, to its EIO) the way the case says.
std::string ReadAll(int fd, const tt::Case& c, tt::Rng& r) {
  std::string got;
  char buf[65536];
  for (;;) {
    size_t want = sizeof buf;
    if (c.reader == tt::Reader::Slow) want = 256;
    if (c.reader == tt::Reader::Bytewise) want = 1;
    if (c.reader == tt::Reader::LeavesEarly) {
      if (got.size() >= c.leaveAfter) break;
      want = std::min(want, static_cast<size_t>(c.leaveAfter - got.size()));
    }
    ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (c.reader == tt::Reader::Slow) Pause(200);
    if (c.reader == tt::Reader::Stalling && r.Chance(3)) Pause(20000 + static_cast<int>(r.Below(80000)));
  }
  close(fd);
  return got;
}

// Where the first of got differs from the expected bytes, or npos.
size_t FirstDifference(const std::string& got, const std::string& want) {
  size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i]) return i;
  return got.size() > want.size() ? want.size() : std::string::npos;
}

struct Roads {
  int out = -1;       // the monitor's standard output
  int reader = -1;    // our end of it, when it is read
  int in = -1;        // the monitor's standard input
  int feeder = -1;    // our end of it, when we feed it
  std::string outPath;
  std::string before;  // what an appended file held already
};

// A new file name in the run's own temporary folder (removed at the end of the process).
std::string TempName(const char* what) {
  static kt::TempDir dir;
  static std::atomic<int> n{0};
  return dir.path + "/" + std::to_string(n++) + "-" + what;
}

bool MakeRoads(const tt::Case& c, Roads& r) {
  int p[2];
  switch (c.out) {
    case tt::Out::Pipe:
      if (pipe2(p, O_CLOEXEC) != 0) return false;
      r.reader = p[0];
      r.out = p[1];
      break;
    case tt::Out::Socket:
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return false;
      r.reader = p[0];
      r.out = p[1];
      break;
    case tt::Out::Terminal: {
      int master = -1, slave = -1;
      if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
      termios t{};
      tcgetattr(slave, &t);
      cfmakeraw(&t);  // bytes pass as they are
      tcsetattr(slave, TCSANOW, &t);
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(slave, F_SETFD, FD_CLOEXEC);
      r.reader = master;
      r.out = slave;
      break;
    }
    case tt::Out::File:
    case tt::Out::AppendFile:
      r.outPath = TempName("out");
      if (c.out == tt::Out::AppendFile) {
        r.before = "already there\n";
        std::ofstream(r.outPath) << r.before;
      }
      r.out = open(r.outPath.c_str(),
                   O_WRONLY | O_CREAT | O_CLOEXEC | (c.out == tt::Out::AppendFile ? O_APPEND : O_TRUNC), 0600);
      if (r.out < 0) return false;
      break;
    case tt::Out::DevNull:
      r.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
      break;
  }
  switch (c.in) {
    case tt::In::Pipe:
      if (pipe2(p, O_CLOEXEC) != 0) return false;
      r.in = p[0];
      r.feeder = p[1];
      break;
    case tt::In::Socket:
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return false;
      r.in = p[0];
      r.feeder = p[1];
      break;
    case tt::In::File: {
      std::string path = TempName("in");
      std::ofstream(path, std::ios::binary) << tt::MakeInput(c);
      r.in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      unlink(path.c_str());
      break;
    }
    case tt::In::DevNull:
      r.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case tt::In::WriteOnly: {
      std::string path = TempName("wo");
      r.in = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      unlink(path.c_str());
      break;
    }
  }
  return r.out >= 0 && r.in >= 0;
}

// Waits until the process that pidfd names has ended; false after timeoutMs.
bool AwaitEnd(int pidfd, int timeoutMs) {
  pollfd p{pidfd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r == 1;
}

void Send(pid_t monitor, int sig) {
  if (sig == SIGSTOP) {
    kill(monitor, SIGSTOP);
    Pause(2000);
    kill(monitor, SIGCONT);
  } else {
    kill(monitor, sig);
  }
}

// How the runs of this process ended, for the shard's closing line.
std::atomic<int> g_cutByASignal{0};  // a signal meant to end the monitor cut its drain short
std::atomic<int> g_brokePipe{0};     // the reader left and the monitor ended with 141
std::atomic<int> g_onTerminal{0};    // the child had a terminal of its own

// One generated run; "" when it kept every promise, else what went wrong.
std::string RunCase(uint64_t seed) {
  const tt::Case c = tt::MakeCase(seed);
  tt::Rng r{seed ^ 0xA5A5A5A5A5A5A5A5ull};
  if (c.tty) ++g_onTerminal;
  Roads roads;
  if (!MakeRoads(c, roads)) return "roads: " + std::string(strerror(errno));
  int side[2], err[2];
  if (pipe2(side, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return "pipes";
  pid_t monitor = fork();
  if (monitor == 0) {
    if (c.cpus > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      cpu_set_t all;
      sched_getaffinity(0, sizeof all, &all);
      int taken = 0;
      for (int i = 0; i < CPU_SETSIZE && taken < c.cpus; ++i)
        if (CPU_ISSET(i, &all)) {
          CPU_SET(i, &set);
          ++taken;
        }
      sched_setaffinity(0, sizeof set, &set);
    }
    dup2(roads.in, 0);
    dup2(roads.out, 1);
    dup2(err[1], 2);
    dup2(side[1], 3);
    syscall(SYS_close_range, 4u, ~0u, 0u);
    std::string s = std::to_string(seed);
    kt::DefaultSignals();
    if (c.tty) execl(kt::kKestravo.c_str(), kt::kKestravo.c_str(), "--tty=always", kChild, s.c_str(), nullptr);
    else execl(kt::kKestravo.c_str(), kt::kKestravo.c_str(), kChild, s.c_str(), nullptr);
    _exit(99);
  }
  close(side[1]);
  close(err[1]);
  close(roads.out);
  close(roads.in);
  if (monitor < 0) return "fork";
  std::string got, said;
  std::thread reader;
  tt::Rng readerRng{seed ^ 0x5A5A5A5A5A5A5A5Aull};
  if (roads.reader >= 0) reader = std::thread([&] { got = ReadAll(roads.reader, c, readerRng); });
  std::thread feeder;
  if (roads.feeder >= 0) {
    feeder = std::thread([&] {
      std::string input = tt::MakeInput(c);
      size_t at = 0;
      while (at < input.size()) {
        ssize_t w = send(roads.feeder, input.data() + at, input.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == ENOTSOCK) w = write(roads.feeder, input.data() + at, input.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // the monitor has gone
        at += static_cast<size_t>(w);
      }
      close(roads.feeder);
    });
  }
  std::thread errors([&] {
    char b[512];
    for (ssize_t n; (n = read(err[0], b, sizeof b)) > 0;) said.append(b, static_cast<size_t>(n));
    close(err[0]);
  });
  // The child says its pid once it takes signals; signals of the run come then, those of the
  // drain once it has ended.
  // (The monitor holds the side pipe too, till its end: the line, not the end, is awaited.)
  std::string hello;
  char b[64];
  while (hello.find('\n') == std::string::npos) {
    pollfd pf{side[0], POLLIN, 0};
    if (poll(&pf, 1, kRunMs) != 1) break;
    ssize_t n = read(side[0], b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hello.append(b, static_cast<size_t>(n));
  }
  pid_t child = hello.rfind("pid ", 0) == 0 ? static_cast<pid_t>(std::atol(hello.c_str() + 4)) : 0;
  bool sentEnding = false;  // HUP or TERM may have come after the child's end
  if (child > 0) {
    for (const tt::Signal& g : c.signals) {
      if (g.when != tt::When::Run) continue;
      Pause(static_cast<int>(r.Below(20000)));
      Send(monitor, g.sig);
      if (g.sig == SIGHUP || g.sig == SIGTERM) sentEnding = true;  // the child may be over
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool ended = pidfd >= 0 && AwaitEnd(pidfd, kRunMs);
    if (pidfd >= 0) close(pidfd);
    if (ended) {
      for (const tt::Signal& g : c.signals) {
        if (g.when != tt::When::Drain) continue;
        Pause(static_cast<int>(r.Below(3000)));
        Send(monitor, g.sig);
        if (g.sig == SIGHUP || g.sig == SIGTERM) sentEnding = true;
      }
    }
  }
  int st = 0;
  bool ended = kt::WaitChild(monitor, st, kRunMs);
  // The rest of the side pipe: "end" when the child did all it had to.
  for (ssize_t n; (n = read(side[0], b, sizeof b)) > 0;) hello.append(b, static_cast<size_t>(n));
  close(side[0]);
  bool childDone = hello.find("end\n") != std::string::npos;
  if (reader.joinable()) reader.join();
  if (feeder.joinable()) feeder.join();
  errors.join();
  bool noneLeft = kt::WaitNoChildren(kRunMs);
  std::string why;
  auto fail = [&](const std::string& what) {
    if (why.empty()) why = what;
  };
  if (!ended) fail("the monitor did not end within the bound");
  if (!noneLeft) fail("a process was left behind");
  if (child <= 0) fail("the child never said its pid: " + hello + said);
  if (!said.empty()) fail("the monitor said on standard error: " + said);
  if (c.out == tt::Out::File || c.out == tt::Out::AppendFile) {
    got = kt::ReadFile(roads.outPath);
    unlink(roads.outPath.c_str());
    if (got.compare(0, roads.before.size(), roads.before) != 0) fail("the appended file lost what it held");
    got.erase(0, std::min(got.size(), roads.before.size()));
  }
  bool killed = WIFSIGNALED(st);
  int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  bool left = c.reader == tt::Reader::LeavesEarly;
  if (killed) ++g_cutByASignal;
  if (code == 141) ++g_brokePipe;
  if (killed) {
    // Only by a signal meant to end it, and only once the child had done its part.
    int sig = WTERMSIG(st);
    if (!(sentEnding && (sig == SIGHUP || sig == SIGTERM)))
      fail("ended by signal " + std::to_string(sig));
    else if (!childDone && c.reader != tt::Reader::LeavesEarly)
      fail("ended by signal " + std::to_string(sig) + " before the child's end");
  } else if (code != c.exitCode && !(left && code == 141)) {
    fail("exit code " + std::to_string(code) + ", not " + std::to_string(c.exitCode));
  }
  if (c.out != tt::Out::DevNull) {
    std::string want = ChildBytes(c);
    // What the grandchild wrote may follow, in its own order.
    if (c.grand == tt::Grand::Writes && got.size() > want.size()) {
      std::string grand(got.size() - want.size(), '\0');
      kt::PatternFill(tt::GrandSeed(c.seed), 0, grand.data(), grand.size());
      want += tt::AsDelivered(c, grand);
    }
    bool whole = !killed && !left;
    size_t diff = FirstDifference(got, want);
    if (diff != std::string::npos) {
      fail("byte " + std::to_string(diff) + " of " + std::to_string(want.size()) + " differs (" +
           std::to_string(got.size()) + " came)");
    } else if (whole && got.size() < ChildBytes(c).size()) {
      fail("lost the end: " + std::to_string(got.size()) + " of " + std::to_string(ChildBytes(c).size()) +
           " bytes came");
    }
  }
  return why.empty() ? "" : tt::Describe(c) + ": " + why;
}

class Torture : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(TESTCHILD_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    setenv("PATH", dirs.c_str(), 1);
  }
};

TEST_P(Torture, EveryGeneratedRunKeepsTheStreamPromise) {
  const int shard = GetParam();
  if (const char* one = std::getenv("SEED")) {
    if (shard != 0) GTEST_SKIP() << "SEED runs in shard 0";
    std::string why = RunCase(std::strtoull(one, nullptr, 10));
    EXPECT_EQ(why, "");
    return;
  }
  const char* secs = std::getenv("TORTURE_SECONDS");
  uint64_t base = 0;
  if (const char* b = std::getenv("TORTURE_BASE")) {
    base = std::strtoull(b, nullptr, 10);
  } else if (secs != nullptr) {
    base = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000ull * 1000;
  }
  auto until = Clock::now() + std::chrono::seconds(secs != nullptr ? std::atoi(secs) : 0);
  int failures = 0;
  uint64_t runs = 0;
  for (uint64_t i = 0;; ++i) {
    if (secs != nullptr ? Clock::now() >= until : i >= static_cast<uint64_t>(kRunsPerShard)) break;
    uint64_t seed = base + i * kShards + static_cast<uint64_t>(shard);
    std::string why = RunCase(seed);
    ++runs;
    if (!why.empty()) {
      ADD_FAILURE() << why << "\n  replay: SEED=" << seed << " ctest -R Torture";
      if (++failures == 5) break;
    }
  }
  std::printf("shard %d: %llu runs, seeds %llu + %d + 8 k; %d on a terminal of their own, %d drains cut short "
              "by a signal, %d ends by 141\n",
              shard, static_cast<unsigned long long>(runs), static_cast<unsigned long long>(base), shard,
              g_onTerminal.load(), g_cutByASignal.load(), g_brokePipe.load());
}

INSTANTIATE_TEST_SUITE_P(Shards, Torture, ::testing::Range(0, kShards));

}  // namespace
