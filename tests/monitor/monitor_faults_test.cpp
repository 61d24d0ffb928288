// The monitor's whole road with one system call failing at a time: each failure must give one
// error line in the monitor's window, the documented exit code, and no child left running.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

// The services that can be failed: every FAULT_POINT("Service") of the platform layer's
// sources, read from the sources themselves, so that a call added to the layer later is
// failed too.
std::set<std::string> FaultPoints() {
  std::set<std::string> names;
  const std::regex point("FAULT_POINT\\(\"([A-Za-z0-9]+)\"\\)");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kt::kSourceDir + "/platform")) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (std::sregex_iterator m(s.begin(), s.end(), point), end; m != end; ++m) names.insert((*m)[1]);
  }
  return names;
}

// The roads of the output relay: the monitor's standard output a pipe with room for spliced
// pieces, so that both relays splice; or an appending file, where the output relay reads and
// writes (the input relay, between pipes, still splices); or the terminal mode at a terminal,
// where the child has a pseudo-terminal of its own and both relays read and write.
enum class Road { Splice, ReadWrite, Terminal };
// A fault once, at the Nth call; or at every call from the Nth on.
enum class Mode { Once, FromNOn };

struct Walk {
  Road road;
  Mode mode;
};

// Failures that the road lets pass without a word: freeing the selectors that the start
// record's two texts had for the time of the start (the program's name and the queue's; its
// arguments are words of our own argv, named by number). From the Nth on, the free of the
// end report's segment fails too.
bool Tolerated(const Walk& w, const std::string& service, int n) {
  return w.mode == Mode::Once && service == "DosFreeSeg" && n <= 2;
}

// A duplicate that fails from the Nth on may leave our standard handles closed, where the
// redirection had closed them for the pipes: the error exit then has nowhere to write its line
// (it still ends with its code, and nothing is left running); at a terminal, the failed write
// of that line is said there instead.
bool MayBeSilent(const Walk& w, const std::string& service) {
  return w.mode == Mode::FromNOn && service == "DosDupHandle";
}

// The services that the road does not take. Full pieces are spliced where a relay may (and
// tried on the file, which refuses them), short ones read and written, on the roads of pipes;
// those make no terminal. The terminal's road makes no pipe and splices nothing.
std::set<std::string> OffTheRoad(Road road) {
  if (road == Road::Terminal) return {"DosMakePipe", "PlatSplice"};
  return {"PlatMakeTerminal", "PlatFollowTerminal"};
}

// A walk that goes on this long has lost its end.
constexpr int kMostCalls = 500;

int ErrorLines(const std::string& out) {
  // Counted wherever they start: the child's last bytes before the line need not end one.
  int n = 0;
  for (const char* start : {"ERROR: ", "Program error"})
    for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) ++n;
  return n;
}

// Waits (at most 10 s) until the file holds text, or the process has ended (a zombie of ours).
void AwaitInFile(const std::string& path, const std::string& text, pid_t pid) {
  for (int waited = 0; waited < 10000; ++waited) {
    if (kt::ReadFile(path).find(text) != std::string::npos) return;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return;
    usleep(1000);
  }
}

std::string ReadReport(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

// One run of the monitor with the fault planted; whether the planted call came.
bool RunWithFault(const Walk& w, const std::string& service, int n, const kt::TempDir& dir) {
  const std::string report = dir.path + "/report";
  const std::string fatalLine = "unexpecter error in KESTRAVA\n";
  std::string fault = service + ":" + std::to_string(n) + (w.mode == Mode::FromNOn ? "+" : "") + ":8";
  unlink(report.c_str());
  kt::SpawnOptions o;
  // Full pieces first, then the child tells us it runs (a short piece) and waits for the end
  // of its input.
  o.argv = {kt::kFaulty, "/bin/sh", "-c", kt::kTestChild + " bytes 4096; exec " + kt::kTestChild + " pid"};
  o.env = {"KESTRAVO_FAULT=" + fault, "KESTRAVO_FAULT_REPORT=" + report};
  const bool terminal = w.road == Road::Terminal;
  if (terminal) {
    o.argv.insert(o.argv.begin() + 1, "--tty");
    o.in = kt::Io::Tty;
    o.out = kt::Io::Tty;
  } else if (w.road == Road::Splice) {
    o.outPipeSize = 64 * static_cast<int>(sysconf(_SC_PAGESIZE));  // 64 slots: pieces are spliced
  } else {
    o.out = kt::Io::File;
    o.outFile = dir.File("out");
    o.appendOut = true;
  }
  kt::Proc p;
  EXPECT_TRUE(kt::Start(o, p)) << fault;
  // The child runs, or the monitor has ended before. At the terminal, the end of its input
  // is the end-of-file key, which goes through to the child's own terminal.
  if (terminal) {
    kt::WaitFor(p, [&] {
      siginfo_t info{};
      return p.ttyText.find("pid ") != std::string::npos ||
             (waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == p.pid);
    });
    kt::Type(p, "\x04");
  } else {
    if (w.road == Road::Splice) kt::WaitOut(p, "pid ");
    else AwaitInFile(o.outFile, "pid ", p.pid);
    kt::CloseInput(p);
  }
  EXPECT_TRUE(kt::Finish(p)) << fault;
  int code = kt::ExitCode(p);
  const std::string out = terminal ? p.ttyText : w.road == Road::Splice ? p.outText : kt::ReadFile(o.outFile);
  std::string reached = ReadReport(report);
  EXPECT_TRUE(reached == "reached" || reached == "unreached") << fault << ": " << reached;
  if (reached == "unreached" || Tolerated(w, service, n)) {
    // The road as without a fault.
    EXPECT_EQ(code, 0) << fault << "\n" << out << p.errText;
    EXPECT_EQ(ErrorLines(out), 0) << fault << "\n" << out;
    EXPECT_EQ(p.errText, "") << fault;
  } else if (code == 255) {
    // A relay's call: its line goes to the terminal, or without one to handle 2.
    if (terminal) EXPECT_NE(out.find(fatalLine), std::string::npos) << fault << "\n" << out;
    else EXPECT_EQ(p.errText, fatalLine) << fault;
    EXPECT_EQ(ErrorLines(out), 0) << fault << "\n" << out;
  } else if (code == 126) {
    EXPECT_EQ(ErrorLines(out), 1) << fault << "\n" << out;
    EXPECT_NE(out.find("Program error in module SYSMEM: FATAL ERROR DURING MEMORY "
                       "ALLOCATION/DEALLOCATION, RC = 8\n"),
              std::string::npos)
        << fault << "\n" << out;
  } else if (MayBeSilent(w, service) && p.errText.empty() &&
             (out.empty() || (terminal && out == "ERROR: Write to standard output failed, RC = 6\n"))) {
    EXPECT_EQ(code, 127) << fault;
  } else {
    EXPECT_EQ(code, 127) << fault << "\n" << out << p.errText;
    EXPECT_EQ(ErrorLines(out), 1) << fault << "\n" << out;
    EXPECT_NE(out.find("ERROR: Insufficient memory\n"), std::string::npos) << fault << "\n" << out;
  }
  // Every process that came to us as an orphan of the monitor must end.
  EXPECT_TRUE(kt::WaitNoChildren()) << fault;
  return reached == "reached";
}

class FaultWalk : public ::testing::TestWithParam<Walk> {};

// For each service, call 1, 2, 3, ... fails (or every call from it on) until the fault build
// reports that the planted call never came, so that no table of call counts is kept. Every
// service is reached on the road but those that the road does not take.
TEST_P(FaultWalk, EveryCallFailsCleanly) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const Walk w = GetParam();
  const std::set<std::string> services = FaultPoints();
  ASSERT_GE(services.size(), 10u) << "the sources' fault points were not found";
  kt::TempDir dir;
  std::set<std::string> unreached;
  for (const std::string& service : services) {
    int n = 1;
    while (RunWithFault(w, service, n, dir)) {
      ++n;
      ASSERT_LT(n, kMostCalls) << service;
      if (HasFailure()) return;
    }
    if (n == 1) unreached.insert(service);
  }
  EXPECT_EQ(unreached, OffTheRoad(w.road));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, FaultWalk,
    ::testing::Values(Walk{Road::Splice, Mode::Once}, Walk{Road::Splice, Mode::FromNOn},
                      Walk{Road::ReadWrite, Mode::Once}, Walk{Road::ReadWrite, Mode::FromNOn},
                      Walk{Road::Terminal, Mode::Once}, Walk{Road::Terminal, Mode::FromNOn}),
    [](const ::testing::TestParamInfo<Walk>& info) {
      const Road r = info.param.road;
      return std::string(r == Road::Splice ? "Splice" : r == Road::ReadWrite ? "ReadWrite" : "Terminal") +
             (info.param.mode == Mode::Once ? "Once" : "FromNOn");
    });

// Between them, the roads reach every fault point of the sources.
TEST(FaultWalk, TheRoadsTakeEveryFaultPoint) {
  for (const std::string& s : FaultPoints()) {
    bool somewhere = false;
    for (Road r : {Road::Splice, Road::ReadWrite, Road::Terminal}) somewhere |= OffTheRoad(r).count(s) == 0;
    EXPECT_TRUE(somewhere) << s << " is on no road";
  }
  for (Road r : {Road::Splice, Road::ReadWrite, Road::Terminal})
    for (const std::string& s : OffTheRoad(r)) EXPECT_EQ(FaultPoints().count(s), 1u) << s << " is no fault point";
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
