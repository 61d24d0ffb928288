// The monitor's whole road with one system call failing at a time: each failure must give one
// error line in the monitor's window, the documented exit code, and no child left running.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

// The services on the monitor's road, on the main thread (from the termination queue to
// the end), in the session manager's report of the child's end, and in the relays. The
// walk fails their calls one by one, 1, 2, 3, ..., until the fault build reports that the
// planted call never came: a call added to the road later is failed too.
const char* const kServices[] = {
    "DosCreateQueue", "DosDupHandle",     "DosMakePipe",     "DosClose",
    "DosQFHandState", "DosSetFHandState", "PlatAliasSeg",    "DosStartSession",
    "PlatCreateThreadWithHandles", "DosReadQueue", "DosAllocSeg",
    "DosOpenQueue",   "DosWriteQueue",    "DosFreeSeg",      "DosCloseQueue",
    // The relays between pipes: short pieces by a read and a write, full ones by a splice.
    "DosRead",        "DosWrite",         "PlatSplice",
};

// Failures that the road lets pass without a word: freeing the selectors that the start
// record's two texts had for the time of the start (the program's name and the queue's; its
// arguments are words of our own argv, named by number).
bool Tolerated(const std::string& service, int n) { return service == "DosFreeSeg" && n <= 2; }

// A walk that goes on this long has lost its end.
constexpr int kMostCalls = 500;

int ErrorLines(const std::string& out) {
  // Counted wherever they start: the child's last bytes before the line need not end one.
  int n = 0;
  for (const char* start : {"ERROR: ", "Program error"})
    for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) ++n;
  return n;
}

std::string ReadReport(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

TEST(FaultWalk, EveryCallFailsCleanly) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  kt::TempDir dir;
  const std::string report = dir.path + "/report";
  const std::string fatalLine = "unexpecter error in KESTRAVA\n";
  for (const std::string service : kServices) {
    int n = 1;
    for (;; ++n) {
      ASSERT_LT(n, kMostCalls) << service;
      std::string fault = service + ":" + std::to_string(n) + ":8";
      unlink(report.c_str());
      kt::SpawnOptions o;
      // Full pieces first (the splice), then the child tells us it runs and waits for the end
      // of its input.
      o.argv = {kt::kFaulty, "/bin/sh", "-c", kt::kTestChild + " bytes 4096; exec " + kt::kTestChild + " pid"};
      o.env = {"KESTRAVO_FAULT=" + fault, "KESTRAVO_FAULT_REPORT=" + report};
      // To a file, which the output relay splices into (a pipe of the caller's, small as a
      // new pipe is, it writes to).
      o.out = kt::Io::File;
      o.outFile = dir.path + "/out";
      kt::Proc p;
      ASSERT_TRUE(kt::Start(o, p)) << fault;
      auto running = [&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
      };
      for (int waited = 0; waited < 10000 && kt::ReadFile(o.outFile).find("pid ") == std::string::npos && running();
           ++waited)
        usleep(1000);  // the child runs, or the monitor has ended before
      kt::CloseInput(p);
      ASSERT_TRUE(kt::Finish(p)) << fault;
      p.outText = kt::ReadFile(o.outFile);
      int code = kt::ExitCode(p);
      std::string reached = ReadReport(report);
      ASSERT_TRUE(reached == "reached" || reached == "unreached") << fault << ": " << reached;
      if (reached == "unreached" || Tolerated(service, n)) {
        // The road as without a fault.
        EXPECT_EQ(code, 0) << fault << "\n" << p.outText << p.errText;
        EXPECT_EQ(ErrorLines(p.outText), 0) << fault << "\n" << p.outText;
        EXPECT_EQ(p.errText, "") << fault;
      } else if (code == 255) {
        // A relay's call: its line without a terminal goes to handle 2.
        EXPECT_EQ(p.errText, fatalLine) << fault;
        EXPECT_EQ(ErrorLines(p.outText), 0) << fault << "\n" << p.outText;
      } else if (code == 126) {
        EXPECT_EQ(ErrorLines(p.outText), 1) << fault << "\n" << p.outText;
        EXPECT_NE(p.outText.find("Program error in module SYSMEM: FATAL ERROR DURING MEMORY "
                                 "ALLOCATION/DEALLOCATION, RC = 8\n"),
                  std::string::npos)
            << fault << "\n" << p.outText;
      } else {
        EXPECT_EQ(code, 127) << fault << "\n" << p.outText << p.errText;
        EXPECT_EQ(ErrorLines(p.outText), 1) << fault << "\n" << p.outText;
        EXPECT_NE(p.outText.find("ERROR: Insufficient memory\n"), std::string::npos)
            << fault << "\n" << p.outText;
      }
      // Every process that came to us as an orphan of the monitor must end.
      EXPECT_TRUE(kt::WaitNoChildren()) << fault;
      if (reached == "unreached") break;
    }
    // Every service here is on the road.
    EXPECT_GT(n, 1) << service << " was never called";
  }
}

TEST(FaultWalk, WithoutAFaultTheRoadEndsNormally) {
  kt::SpawnOptions o;
  o.argv = {kt::kFaulty, kt::kTestChild, "exit", "7"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 7);
  EXPECT_EQ(p.outText, "");
}

}  // namespace
