// How the monitor ends: the drain after the child's end is bounded whatever programs the
// child left behind go on writing, and nothing of the child's session outlives a monitor
// that ends other than normally (an error exit, a fatal relay error, SIGKILL).
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pidns.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;
using kt::StateOf;

// Orphans of the monitor come to us, so that what it leaves behind can be seen and reaped.
struct Ends : ::testing::Test {
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  kt::TempDir dir;
  std::string file = dir.path + "/pids";

  // The process ids that the test child wrote into the file.
  std::vector<pid_t> Pids() {
    std::ifstream in(file);
    std::vector<pid_t> pids;
    long pid;
    while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }

  // Runs argv, whose test child says "family" once it has written its own id and its
  // grandchild's into the file, and ends it by SIGKILL: neither of the two outlives it.
  void SigkillEndsTheFamily(const std::vector<std::string>& argv) {
    kt::SpawnOptions o;
    o.argv = argv;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::WaitOut(p, "family\n"));
    std::vector<pid_t> pids = Pids();
    ASSERT_EQ(pids.size(), 2u);
    kill(p.pid, SIGKILL);
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::TermSignal(p), SIGKILL);
    for (pid_t pid : pids) EXPECT_TRUE(kt::WaitGone(pid)) << pid;
  }
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Ends, AGrandchildThatGoesOnWritingDoesNotHoldTheMonitorPastTheDrain) {
  for (const char* bytes : {"0", "300000"}) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, kTestChild, "trail", file, bytes};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    // The grandchild writes for 30 s: the monitor ends long before.
    ASSERT_TRUE(kt::Finish(p, 10000)) << bytes;
    EXPECT_EQ(kt::ExitCode(p), 0);
    // All the child wrote is shown: it was in the pipe when the child ended.
    EXPECT_EQ(Count(p.outText, "b"), std::stoi(bytes)) << bytes;
    EXPECT_NE(p.outText.find("trail\n"), std::string::npos) << bytes;
    // A normal end leaves the grandchild as it was: it ends by its next write, which finds
    // nobody reading.
    std::vector<pid_t> pids = Pids();
    ASSERT_EQ(pids.size(), 1u);
    int st = 0;
    ASSERT_TRUE(kt::WaitChild(pids[0], st, 10000));
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << st;
  }
}

// A program that the child left writing without pause, its output read slowly: the relay
// always has a piece in hand and never sleeps, so that only the drain's bound (what had been
// taken and what the pipe held when the drain began) ends the monitor, which never waits for
// that writer's end. Everything the child wrote comes; the writer meets the broken pipe once
// the monitor has gone.
TEST_F(Ends, AWriterLeftWritingWithoutPauseDoesNotHoldTheMonitor) {
  const std::string done = dir.path + "/done";
  kt::SpawnOptions o;
  o.argv = {kKestravo, "/bin/sh", "-c",
            kTestChild + " flood & echo $! > " + file + "; exec " + kTestChild + " big 100000 " + done};
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  // Half a KiB every 2 ms, slower than the writer writes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pf{p.out, POLLIN, 0};
    if (poll(&pf, 1, 1000) < 0) break;
    if (pf.revents == 0) continue;
    char buf[512];
    ssize_t n = read(p.out, buf, sizeof buf);
    if (n <= 0) break;
    p.outText.append(buf, static_cast<size_t>(n));
    timespec pause{0, 2 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  const bool held = std::chrono::steady_clock::now() >= deadline;
  EXPECT_FALSE(held) << "the monitor waited for the writer's end";
  std::vector<pid_t> pids = Pids();
  ASSERT_EQ(pids.size(), 1u);
  if (held) kill(pids[0], SIGKILL);  // ends what holds the monitor
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 0);
  EXPECT_EQ(Count(p.outText, "b"), 100000) << "the child's output was not all shown";
  EXPECT_GT(Count(p.outText, "y"), 0);
  int st = 0;
  ASSERT_TRUE(kt::WaitChild(pids[0], st));
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << "the writer did not end by the broken pipe: " << st;
}

TEST_F(Ends, TheDebugFormsFinalLineComesAfterAllTheChildsOutput) {
  const std::string kFinal = "SESSION TERMINATED, RC = 0\n";
  // A child that leaves nothing behind: the final line ends the output, exactly after the
  // child's bytes. Read as it comes, and read slowly (a page every 5 ms) while the child writes
  // right up to its end, so that at its end the rest waits in the pipes and in the relay; into
  // a pipe as it is made (pieces read and written) and one grown to 64 slots (spliced).
  const long page = sysconf(_SC_PAGESIZE);
  struct Row {
    bool slow;
    int slots;
  } rows[] = {{false, 0}, {true, 0}, {true, 64}};
  for (const Row& r : rows) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, "DEBUG", kTestChild, "PARMS(bytes", "300000)"};
    o.outPipeSize = r.slots * static_cast<int>(page);
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    while (r.slow) {
      pollfd pf{p.out, POLLIN, 0};
      if (poll(&pf, 1, 20000) != 1) break;
      char buf[4096];
      ssize_t n = read(p.out, buf, sizeof buf);
      if (n <= 0) break;
      p.outText.append(buf, static_cast<size_t>(n));
      timespec pause{0, 5 * 1000000L};
      nanosleep(&pause, nullptr);
    }
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 0);
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i % 256);
    // The first line names the session before the child's output can come; the line of the
    // start may come among the child's first bytes.
    std::string out = p.outText;
    ASSERT_EQ(out.rfind("SESSION_ID = ", 0), 0u) << out.substr(0, 200);
    out.erase(0, out.find('\n') + 1);
    const size_t started = out.find("SESSION STARTED\n");
    ASSERT_NE(started, std::string::npos) << out.substr(0, 200);
    out.erase(started, 16);
    EXPECT_TRUE(out == bytes + kFinal) << (r.slow ? "slow" : "fast") << ", " << r.slots << " slots: "
                                       << out.size() << " bytes, ending "
                                       << kt::Hex(out.substr(out.size() - std::min<size_t>(out.size(), 40)));
  }
  // One that leaves a writer behind: the line comes after everything of the child's.
  {
    kt::SpawnOptions o;
    o.argv = {kKestravo, "DEBUG", kTestChild, "PARMS(trail", file, "300000)"};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::Finish(p, 10000));
    EXPECT_EQ(kt::ExitCode(p), 0);
    size_t last = p.outText.find("trail\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(p.outText.find(kFinal), last);
    std::vector<pid_t> pids = Pids();
    ASSERT_EQ(pids.size(), 1u);
    int st;
    EXPECT_TRUE(kt::WaitChild(pids[0], st, 10000));
  }
}

TEST_F(Ends, SigkillOfTheMonitorEndsTheChildsWholeSession) {
  SigkillEndsTheFamily({kKestravo, kTestChild, "family", file});
}

// The child has ended and the monitor still delivers its output (we do not read it yet).
// The first case: the child's group is empty, so the keeper has nothing left to do and is
// ended before the monitor ends (it is reaped then). The second: a process of the child's group runs on, so the
// keeper stays, and a SIGKILL of the monitor still ends that process.
TEST_F(Ends, TheKeeperGoesWhenTheChildsGroupIsEmptyAndStaysWhileItIsNot) {
  if (!kt::GroupsBySignalDescriptor()) GTEST_SKIP() << "the kernel signals groups only by id here";
  for (bool leftOne : {false, true}) {
    std::string done = dir.path + "/done";
    unlink(done.c_str());
    unlink(file.c_str());
    kt::SpawnOptions o;
    o.argv = {kKestravo, "/bin/sh", "-c",
              std::string(leftOne ? "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + file + "; " : "") +
                  "exec " + kTestChild + " big 120000 " + done};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    pid_t child = kt::AwaitPidInFile(done);
    ASSERT_GT(child, 0) << "the child never ended";
    ASSERT_TRUE(kt::WaitGone(child));
    if (!leftOne) {
      bool alone = kt::Await([&] {
        for (pid_t c : kt::ChildrenOf(p.pid))
          if (StateOf(c) != 'Z') return false;  // ended, reaped at the end
        return true;
      });
      EXPECT_TRUE(alone) << "the keeper is still there";
      EXPECT_EQ(kt::ExitCode(p), -1) << "the monitor ended before its output was read";
      ASSERT_TRUE(kt::Finish(p));
      EXPECT_EQ(kt::ExitCode(p), 0);
      EXPECT_EQ(p.outText.size(), 120000u);
    } else {
      std::vector<pid_t> pids = Pids();
      ASSERT_EQ(pids.size(), 1u);
      kill(p.pid, SIGKILL);
      ASSERT_TRUE(kt::Finish(p));
      EXPECT_EQ(kt::TermSignal(p), SIGKILL);
      EXPECT_TRUE(kt::WaitGone(pids[0])) << "what the child left outlived the monitor";
    }
  }
}

// A library program's later session, after every earlier one ended and left nothing (so that
// the keeper was sent its end), has a keeper again: a SIGKILL of the program still ends the
// later session's whole group.
TEST_F(Ends, ALaterSessionHasAKeeperAgain) {
  if (!kt::GroupsBySignalDescriptor()) GTEST_SKIP() << "the kernel signals groups only by id here";
  SigkillEndsTheFamily({kt::kHarness, "twosessions", "/bin/true", kTestChild, "family " + file});
}

TEST_F(Ends, AFatalRelayErrorEndsTheChildsWholeSession) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "family", file};
  o.out = kt::Io::File;
  o.outFile = "/dev/full";
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));  // the child still waits for its input: we hold it open
  EXPECT_EQ(kt::ExitCode(p), 255);
  EXPECT_EQ(p.errText, "unexpecter error in KESTRAVA\n");  // no terminal: handle 2
  std::vector<pid_t> pids = Pids();
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(kt::WaitGone(pid)) << pid;
}

TEST_F(Ends, AnErrorExitAfterTheChildsEndTakesWhatItLeftBehind) {
  kt::SpawnOptions o;
  o.argv = {kt::kFaulty, kTestChild, "family", file};
  o.env = {"KESTRAVO_FAULT=DosCloseQueue:1:8"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitOut(p, "family\n"));
  std::vector<pid_t> pids = Pids();
  ASSERT_EQ(pids.size(), 2u);
  kt::CloseInput(p);  // the child ends; its sleeping grandchild holds the output pipe
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 127);
  EXPECT_EQ(p.outText, "family\nERROR: Insufficient memory\n");
  for (pid_t pid : pids) EXPECT_TRUE(kt::WaitGone(pid)) << pid;
}

// An end other than the normal one kills the session's whole group, also the processes of it
// that no longer descend from us: a library program that does not adopt orphans (the harness)
// runs a first session, which leaves an orphan in its group (it comes to the test's process,
// the reaper here), and then fails to start its second one.
TEST_F(Ends, AnErrorEndKillsTheGroupAlsoWhereItsOrphansLeftUs) {
  std::string first = dir.File("first", "#!/bin/sh\nexec " + kt::kTestChildPath + " orphan " + file + "\n");
  ASSERT_EQ(chmod(first.c_str(), 0755), 0);
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "twosessions", first, dir.path + "/no-second-program", "x"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  // The orphan holds our output pipe until it is killed.
  bool ended = kt::Finish(p, 10000);
  std::vector<pid_t> pids = Pids();
  ASSERT_EQ(pids.size(), 1u);
  int st = 0;
  if (!ended) kill(pids[0], SIGKILL);
  ASSERT_TRUE(kt::WaitChild(pids[0], st));
  EXPECT_TRUE(ended) << "the orphan outlived the program";
  EXPECT_EQ(kt::ExitCode(p), 9);
  EXPECT_EQ(p.outText, "parent done\n");
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the orphan was not killed: " << st;
}

TEST_F(Ends, AFailedEndReportGivesTheErrorExitInsteadOfAWaitForEver) {
  for (const char* fault : {"DosOpenQueue:1:8", "DosWriteQueue:1:8"}) {
    kt::SpawnOptions o;
    o.argv = {kt::kFaulty, kTestChild, "exit", "3"};
    o.env = {std::string("KESTRAVO_FAULT=") + fault};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::Finish(p)) << fault;
    EXPECT_EQ(kt::ExitCode(p), 127) << fault;
    EXPECT_EQ(p.outText, "ERROR: Insufficient memory\n") << fault;
  }
}

// A drain that cannot finish (nobody reads the monitor's output, and a grandchild goes on
// writing) ends at once on SIGTERM. Needs the signal passing that tells the drain of a
// signal after the child's end.
TEST_F(Ends, SigtermEndsADrainThatCannotFinish) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  kt::SpawnOptions o;
  // More than our pipe and the monitor's hold together is still too little to keep the
  // child from ending: the rest waits in the monitor's pipe and its relay.
  o.argv = {kKestravo, kTestChild, "trail", file, "100000"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  bool named = false;
  for (int waited = 0; waited < 10000 && !named; waited += 10) {
    named = Pids().size() == 1;
    if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(named);
  // The child's end: its orphaned grandchild has come to the monitor.
  pid_t grandchild = Pids()[0];
  bool childEnded = false;
  for (int waited = 0; waited < 10000 && !childEnded; waited += 10) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    childEnded = ppid == p.pid;  // the monitor is the reaper of what its child orphans
    if (!childEnded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(childEnded);
  kill(p.pid, SIGTERM);
  int st = 0;
  EXPECT_TRUE(kt::WaitChild(p.pid, st));  // without reading its output
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;  // and it says it was ended
  std::vector<pid_t> pids = Pids();
  ASSERT_EQ(pids.size(), 1u);
  kill(pids[0], SIGKILL);
  EXPECT_TRUE(kt::WaitGone(pids[0]));
}

}  // namespace
