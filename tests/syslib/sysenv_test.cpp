// SysInfo, the argument text, environment variables, date, time and the stopwatch.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "syslib/sysctl.h"
#include "syslib/sysenv.h"
#include "tests/support/harness.h"
#include "tests/support/lstr.h"

namespace {

using kt::S;

TEST(SysInfo, FilledAtStartUp) {
  EXPECT_EQ(SysInfo.hugeShift, 3);
  EXPECT_EQ(SysInfo.hugeIncrement, 8);
  EXPECT_EQ(SysInfo.processId, static_cast<uint16_t>(getpid()));
  EXPECT_GT(SysInfo.osMajor, 0);
}

TEST(Arguments, TheTextOfARealCommandLineCutAt127) {
  std::string word(200, 'w');
  kt::Result r = kt::Harness({"args", word});
  EXPECT_EQ(r.out, "[" + ("args " + word).substr(0, 127) + "]\n");
  r = kt::Harness({"args"});
  EXPECT_EQ(r.out, "[args]\n");
}

TEST(Values, LookedUpByUpperCaseName) {
  LSTRING<255> v;
  EnvGetValue("path", v);
  EXPECT_EQ(S(v), std::string(std::getenv("PATH")).substr(0, 255));
  StrAssign("stale", v);
  EnvGetValue("KESTRAVO_SURELY_UNSET", v);
  EXPECT_EQ(v.len, 0);
  LSTRING<4> small;
  EnvGetValue("PATH", small);
  EXPECT_EQ(S(small), std::string(std::getenv("PATH")).substr(0, 4));
}

// A name is looked up whole or not at all: its first 63 characters, or the part before a
// zero byte, name another variable.
TEST(Values, ANameThatWouldBeCutFindsNothing) {
  std::string name63(63, 'N');
  struct Row {
    std::string name, out;
  } rows[] = {{name63, "[found]\n"}, {name63 + "1", "[]\n"}, {name63 + "1234567", "[]\n"}, {std::string(62, 'N'), "[]\n"},
              {"kestravo_surely_unset", "[]\n"}};
  for (const Row& r : rows) {
    kt::SpawnOptions o;
    o.argv = {kt::kHarness, "getenv", r.name};
    o.env = {name63 + "=found"};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(p.outText, r.out) << r.name.size();
  }
  LSTRING<255> v;
  StrAssign("stale", v);
  EnvGetValue(LText("PATH\0X", 6), v);
  EXPECT_EQ(v.len, 0);
}

TEST(Arguments, TheWholeLengthIsKnownWhereTheTextIsCut) {
  std::string word(200, 'w');
  EXPECT_EQ(kt::Harness({"argslength", word}).out, "211\n");
  EXPECT_EQ(kt::Harness({"argslength"}).out, "10\n");
}

TEST(Values, TheTextAfterTheEnvironmentIsTheProgramsPath) {
  // The system gives the program's file by its canonical path: compare that, for a checkout
  // reached through a symbolic link. The harness reads it into a string of 255, which a long
  // checkout path fills: the path is then cut there.
  kt::Result r = kt::Harness({"pathafterenv"});
  ASSERT_GE(r.out.size(), 1u);
  EXPECT_EQ(r.out.back(), '\n');
  std::string path = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(path, std::filesystem::canonical(kt::kHarness).string().substr(0, 255));
}

TEST(DateTime, IsPlausible) {
  DateTimeRecord dt{};
  EnvGetDateTime(dt);
  EXPECT_GE(dt.year, 2024);
  EXPECT_GE(dt.month, 1);
  EXPECT_LE(dt.month, 12);
  EXPECT_LE(dt.hours, 23);
  EXPECT_LE(dt.hundredths, 99);
  // Each field is the clock's own, read between two readings of it that fall in the same
  // second (a day whose number is a month's would hide the two mixed up: both are compared).
  for (int i = 0; i < 100; ++i) {
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    EnvGetDateTime(dt);
    clock_gettime(CLOCK_REALTIME, &after);
    if (before.tv_sec != after.tv_sec) continue;
    tm local{};
    localtime_r(&before.tv_sec, &local);
    EXPECT_EQ(dt.year, local.tm_year + 1900);
    EXPECT_EQ(dt.month, local.tm_mon + 1);
    EXPECT_EQ(dt.day, local.tm_mday);
    EXPECT_EQ(dt.hours, local.tm_hour);
    EXPECT_EQ(dt.minutes, local.tm_min);
    EXPECT_EQ(dt.seconds, local.tm_sec);
    EXPECT_GE(dt.hundredths, before.tv_nsec / 10000000);
    EXPECT_LE(dt.hundredths, after.tv_nsec / 10000000);
    break;
  }
}

TEST(Timer, ReadingsAddUp) {
  uint32_t elapsed = 99, mark = 0;
  EnvStartTimer(elapsed, mark);
  EXPECT_EQ(elapsed, 0u);
  SleepMs(20);
  EnvReadTimer(elapsed, mark);
  uint32_t first = elapsed;
  EXPECT_GE(first, 20u);
  SleepMs(20);
  EnvReadTimer(elapsed, mark);
  EXPECT_GE(elapsed, first + 20);
  EXPECT_LT(elapsed, 10000u);
  // The arithmetic wraps: a mark just below 2^32 still gives the right difference.
  uint32_t e = 5, m = 0;
  EnvStartTimer(e, m);
  uint32_t now = m;
  m = now - 10;
  e = 0;
  EnvReadTimer(e, m);
  EXPECT_GE(e, 10u);
  EXPECT_LT(e, 1000u);
}

// Runs "harness getenv HOME" with its data memory limited to limit bytes: the exit code and
// what it wrote (-1 when it did not end by itself).
int LimitedRun(rlim_t limit, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    rlimit lim{limit, limit};
    if (setrlimit(RLIMIT_DATA, &lim) != 0) _exit(100);
    kt::DefaultSignals();
    execl(kt::kHarness.c_str(), kt::kHarness.c_str(), "getenv", "HOME", nullptr);
    _exit(101);
  }
  close(fds[1]);
  out.clear();
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The environment segment is the last large block a program takes at its start: just below
// the least data memory with which the program runs, there is no room for it, and the start
// ends with the module's program error 2.
TEST(Fatal, NoRoomForTheEnvironmentSegmentIsProgramError2) {
  std::string out;
  rlim_t runs = rlim_t{1} << 30, fails = 0;
  if (LimitedRun(runs, out) != 0) GTEST_SKIP() << "the harness does not run under a data limit: " << out;
  while (runs - fails > 4096) {  // the least limit that runs, to a page
    rlim_t mid = fails + (runs - fails) / 2;
    (LimitedRun(mid, out) == 0 ? runs : fails) = mid;
  }
  EXPECT_EQ(LimitedRun(fails, out), 126) << out;
  EXPECT_EQ(out, "\nProgram error 2 in module SYSENV\n");
}

}  // namespace
