// The monitor's whole road with one system call failing at a time: each failure must give one
// error line in the monitor's window, the documented exit code, and no child left running.
#include <signal.h>
#include <cerrno>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

struct Step {
  const char* service;
  int calls;        // how often the road calls it
  bool afterChild;  // called only once the child has ended
};

// Calls made on the main thread from the redirection of the standard handles to the end.
const Step kRoad[] = {
    {"DosCreateQueue", 1, false},  {"DosDupHandle", 10, false},   {"DosMakePipe", 2, false},
    {"DosClose", 14, false},       {"DosQFHandState", 9, false},  {"DosSetFHandState", 9, false},
    {"PlatAliasSeg", 3, false},    {"DosStartSession", 1, false}, {"PlatCreateThreadWithHandles", 2, false},
    {"DosReadQueue", 1, false},    {"DosFreeSeg", 4, true},       {"DosCloseQueue", 1, true},
};

// True when every process that came to us (as orphans of the monitor) has ended.
bool NoChildLeft() {
  for (int waited = 0; waited < 5000; waited += 10) {
    int st;
    pid_t r = waitpid(-1, &st, WNOHANG);
    if (r < 0 && errno == ECHILD) return true;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int ErrorLines(const std::string& out) {
  int n = 0;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("ERROR: ", 0) == 0 || line.rfind("Program error", 0) == 0) ++n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

TEST(FaultWalk, EveryStepFailsCleanly) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const Step& step : kRoad) {
    for (int n = 1; n <= step.calls; ++n) {
      std::string fault = std::string(step.service) + ":" + std::to_string(n) + ":8";
      kt::SpawnOptions o;
      // The child waits for the end of its input; the road is walked while we hold it open.
      // Before the child's end it writes nothing, so that no output of its own can fall
      // between the parts of the monitor's error line; after it, it tells us it runs.
      o.argv = {kt::kFaulty, kt::kTestChild, step.afterChild ? "pid" : "cat"};
      o.env = {"KESTRAVO_FAULT=" + fault};
      kt::Proc p;
      ASSERT_TRUE(kt::Start(o, p)) << fault;
      // Freeing the selector of a text that the start record used fails unreported.
      bool aliasFree = std::string(step.service) == "DosFreeSeg" && n <= 3;
      if (step.afterChild) {
        ASSERT_TRUE(kt::WaitOut(p, "pid ")) << fault;
        kt::CloseInput(p);
      }
      ASSERT_TRUE(kt::Finish(p)) << fault;
      kt::CloseInput(p);
      int code = kt::ExitCode(p);
      if (aliasFree) {
        EXPECT_EQ(code, 0) << fault;
      } else {
        bool programError = std::string(step.service) == "DosFreeSeg";
        EXPECT_EQ(code, programError ? 126 : 127) << fault << "\n" << p.outText;
        EXPECT_EQ(ErrorLines(p.outText), 1) << fault << "\n" << p.outText;
        if (programError) {
          EXPECT_NE(p.outText.find("Program error in module SYSMEM: FATAL ERROR DURING MEMORY "
                                   "ALLOCATION/DEALLOCATION, RC = 8\r\n"),
                    std::string::npos)
              << p.outText;
        } else {
          EXPECT_NE(p.outText.find("ERROR: Insufficient memory\r\n"), std::string::npos)
              << fault << "\n" << p.outText;
        }
      }
      EXPECT_TRUE(NoChildLeft()) << fault;
    }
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
