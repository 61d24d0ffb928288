// The real kestravo binary at the limits of its command line: the normal form passes any
// length on exactly; in the debug form and at the prompt, a text or program name that does
// not fit is refused before anything runs, never cut to another command.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A name of exactly the given length: the directory, "/" and a run of 'n'.
std::string NameOfLength(const std::string& dir, size_t length) {
  std::string name = dir + "/";
  EXPECT_LT(name.size(), length);
  return name + std::string(length - name.size(), 'n');
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The monitor run from a shell that afterwards copies what is left of standard input: a
// line refused before anything ran leaves the input as it was. A program that runs may
// have had the input relayed to it, so only the refusals check what is left.
const char kLeftOver[] = "left over\n";
const std::string kScript = "\"$@\"; echo \"status $?\"; cat";

kt::Result Wrapped(const std::vector<std::string>& monitorArgs) {
  std::vector<std::string> argv = {"/bin/sh", "-c", kScript, "sh", kKestravo};
  argv.insert(argv.end(), monitorArgs.begin(), monitorArgs.end());
  return kt::Run(argv, kLeftOver);
}

const std::string kTextRefused = "ERROR: PARAMETER TEXT LONGER THAN 127 BYTES\n";
const std::string kNameRefused = "ERROR: PROGRAM NAME LONGER THAN 64 BYTES\n";

// "<child> big 0 <marker> ppp...", the debug form's "DEBUG <child> PARMS(big 0 <marker> ppp...)":
// the child makes the marker; the padding takes the argument text to its length.
std::vector<std::string> MarkerLine(bool debug, const std::string& child, const std::string& marker,
                                    size_t length) {
  std::vector<std::string> args = debug ? std::vector<std::string>{"DEBUG", child, "PARMS(big", "0", marker}
                                        : std::vector<std::string>{child, "big", "0", marker};
  size_t used = 0;
  for (const std::string& a : args) used += a.size() + 1;
  EXPECT_LT(used + (debug ? 1 : 0), length);
  args.push_back(std::string(length - used - (debug ? 1 : 0), 'p') + (debug ? ")" : ""));
  return args;
}

TEST(Limits, TheNormalFormRunsAnyLengthAndTheDebugFormRefusesBeyond127Bytes) {
  kt::TempDir dir;
  const std::string child = dir.path + "/c";
  ASSERT_EQ(symlink(kt::kTestChildPath.c_str(), child.c_str()), 0);
  for (bool debug : {false, true}) {
    for (size_t length : {126, 127, 128, 129, 300, 100000}) {
      if (debug && length > 300) continue;
      const std::string marker = dir.path + "/m" + std::to_string(length) + (debug ? "d" : "");
      kt::Result r = Wrapped(MarkerLine(debug, child, marker, length));
      if (!debug || length <= 127) {
        EXPECT_NE(r.out.find("status 0\n"), std::string::npos) << length << ": " << r.out;
        EXPECT_TRUE(Exists(marker)) << length << " " << debug;
      } else {
        EXPECT_EQ(r.out, kTextRefused + "status 127\n" + kLeftOver) << length;
        EXPECT_FALSE(Exists(marker)) << length;
      }
    }
  }
}

// Every length names a program of its own, so a name cut to another length would find one.
TEST(Limits, ProgramNamesOfAnyLengthInTheNormalFormAndUpTo64InTheDebugForm) {
  kt::TempDir dir;
  const std::vector<size_t> lengths = {58, 59, 60, 61, 62, 63, 64, 65, 66, 100, 200};
  for (size_t length : lengths) {
    std::string name = NameOfLength(dir.path, length);
    ASSERT_EQ(symlink(kt::kTestChildPath.c_str(), name.c_str()), 0);
  }
  for (size_t length : lengths) {
    const std::string marker = dir.path + "/m" + std::to_string(length);
    kt::Result r = Wrapped({NameOfLength(dir.path, length), "big", "0", marker});
    EXPECT_TRUE(StartsWith(r.out, "status 0\n")) << length << ": " << r.out;
    EXPECT_TRUE(Exists(marker)) << length;
  }
  for (size_t length : {64, 65}) {
    const std::string marker = dir.path + "/debug" + std::to_string(length);
    kt::Result r = Wrapped({"DEBUG", NameOfLength(dir.path, length), "PARMS(big 0 " + marker + ")"});
    if (length == 64) {
      EXPECT_NE(r.out.find("SESSION TERMINATED, RC = 0\nstatus 0\n"), std::string::npos) << r.out;
      EXPECT_TRUE(Exists(marker));
    } else {
      EXPECT_EQ(r.out, kNameRefused + "status 127\n" + kLeftOver);
      EXPECT_FALSE(Exists(marker));
    }
  }
}

TEST(Limits, ProgramNameAnsweredAtThePrompt) {
  kt::TempDir dir;
  for (size_t length : {64, 65}) {
    ASSERT_EQ(symlink(kt::kTestChildPath.c_str(), NameOfLength(dir.path, length).c_str()), 0);
  }
  for (size_t length : {64, 65}) {
    kt::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", kScript, "sh", kKestravo};
    o.terminal = true;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    kt::Send(p, kLeftOver);
    kt::CloseInput(p);
    ASSERT_TRUE(kt::WaitTty(p, "PROGRAM NAME - ")) << length;
    kt::Type(p, NameOfLength(dir.path, length) + "\r");
    ASSERT_TRUE(kt::Finish(p)) << length;
    EXPECT_EQ(p.ttyText, "PROGRAM NAME - " + NameOfLength(dir.path, length) + "\n");
    if (length == 64) {  // it runs; given no command, the child says so and ends with 2
      EXPECT_TRUE(StartsWith(p.outText, "testchild: unknown command\nstatus 2\n")) << p.outText;
    } else {
      EXPECT_EQ(p.outText, kNameRefused + "status 127\n" + kLeftOver);
    }
  }
}

// The first word is judged whole: a help or debug keyword of up to 32 characters acts as one;
// a longer word, whatever its first 32 characters are, is the name of the program to run (a
// script of that name in a directory of PATH says that it ran, and with what).
TEST(Limits, AFirstWordLongerThan32CharactersIsAProgramName) {
  enum What { kHelp, kDebug, kRuns, kNotFound };
  struct Row {
    std::string word;
    What what;
  };
  std::vector<Row> rows;
  auto padded = [](const std::string& start, char fill, size_t length) {
    return start + std::string(length - start.size(), fill);
  };
  // In the normal form a program name may be of any length; one that starts with "/" is a path.
  for (size_t n : {31, 32, 33, 60, 90}) {
    rows.push_back({padded("?", '_', n), n <= 32 ? kHelp : kRuns});
    rows.push_back({padded("/?", '-', n), n <= 32 ? kHelp : kNotFound});
    rows.push_back({padded("/h", '-', n), n <= 32 ? kHelp : kNotFound});
    rows.push_back({padded("deb", '-', n), n <= 32 ? kDebug : kRuns});
  }
  rows.push_back({"/h" + std::string(30, '-') + "x", kNotFound});  // its first 32 are "/h"
  rows.push_back({"?" + std::string(31, '_') + "x", kRuns});        // its first 32 are "?"
  rows.push_back({"DEB" + std::string(29, '-') + "zz", kRuns});     // its first 32 are "DEB"
  kt::TempDir dir;
  for (const Row& r : rows) {
    if (r.what != kRuns) continue;
    std::string script = dir.File(r.word, "#!/bin/sh\necho \"ran $*\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  }
  const std::string path = "PATH=" + dir.path + ":" TESTCHILD_DIR ":/usr/bin:/bin";
  for (const Row& r : rows) {
    kt::Result res = kt::Run({"/usr/bin/env", path, kKestravo, r.word, kTestChild, "PARMS(args", "x)"});
    const std::string& out = res.out;
    switch (r.what) {
      case kHelp:
        EXPECT_EQ(res.code, 0) << r.word;
        EXPECT_NE(out.find("Syntax:"), std::string::npos) << r.word << ": " << out;
        break;
      case kDebug:
        EXPECT_EQ(res.code, 0) << r.word;
        EXPECT_TRUE(StartsWith(out, "SESSION_ID = ")) << r.word << ": " << out;
        EXPECT_NE(out.find("[x]\n"), std::string::npos) << r.word << ": " << out;
        break;
      case kRuns:
        EXPECT_EQ(res.code, 0) << r.word;
        EXPECT_EQ(out, "ran " + kTestChild + " PARMS(args x)\n") << r.word;
        break;
      case kNotFound:
        EXPECT_EQ(res.code, 127) << r.word;
        EXPECT_TRUE(StartsWith(out, "ERROR: File not found")) << r.word << ": " << out;
        break;
    }
  }
  // As measured: the debug keyword's first 32 characters followed by more run no /bin/true in
  // the debug form; the program of that name gets it as its parameter.
  kt::Result res = kt::Run({"/usr/bin/env", path, kKestravo, "DEB" + std::string(29, '-') + "zz",
                            "/bin/true"});
  EXPECT_EQ(res.code, 0);
  EXPECT_EQ(res.out, "ran /bin/true\n");
}

// Each directory of PATH in turn is asked for NAME.EXE and then NAME before the next one.
TEST(Limits, ProgramLookupKeepsTheOrderOfPath) {
  kt::TempDir dir;
  const std::string first = dir.path + "/first", second = dir.path + "/second";
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  auto script = [](const std::string& path, const std::string& says) {
    std::ofstream(path) << "#!/bin/sh\necho " << says << "\n";
    chmod(path.c_str(), 0755);
  };
  script(first + "/tool", "first-bare");
  script(second + "/tool.EXE", "second-exe");
  script(first + "/both.EXE", "first-exe");
  script(first + "/both", "first-bare");
  script(second + "/late", "second-bare");
  struct Row {
    std::string name, out;
    int code;
  } rows[] = {
      {"tool", "first-bare\n", 0},  // an early directory wins over ".EXE" in a later one
      {"both", "first-exe\n", 0},   // in one directory the name with ".EXE" comes first
      {"late", "second-bare\n", 0},
      {second + "/both", "", 127},  // a name with "/" is looked up only where it says
      {first + "/tool", "first-bare\n", 0},
  };
  for (const Row& r : rows) {
    kt::Result res = kt::Run({"/usr/bin/env", "PATH=" + first + ":" + second + ":/usr/bin:/bin",
                              kKestravo, r.name});
    EXPECT_EQ(res.code, r.code) << r.name;
    if (r.code == 0) EXPECT_EQ(res.out, r.out) << r.name;
    else EXPECT_EQ(res.out, "ERROR: File not found, File name = \"" + r.name + "\"\n");
  }
}

// kestravo started under a program name of its own choosing (argv[0]), as execve allows;
// standard input from /dev/null, standard output collected, the wait bounded.
kt::Result RunNamed(const std::string& argv0, const std::vector<std::string>& args) {
  kt::Result r;
  std::vector<std::string> words = {argv0};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The test child is found on PATH, as the other tests find it.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
  const char* path = std::getenv("PATH");
  env.push_back(std::string("PATH=") + TESTCHILD_DIR + ":" + (path != nullptr ? path : ""));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    kt::DefaultSignals();
    execve(kKestravo.c_str(), argv.data(), envp.data());
    _exit(126);
  }
  close(out[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd f{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&f, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A program name of 64 KiB and more leaves the child its parameters.
TEST(Limits, AHugeProgramNameOfTheMonitorLeavesTheArgumentTextWhole) {
  for (size_t length : {100, 65536, 100000}) {
    kt::Result r = RunNamed(std::string(length, 'k'), {kTestChild, "args", "a", "b c"});
    EXPECT_EQ(r.code, 0) << length;
    EXPECT_EQ(r.out, "[a]\n[b c]\n") << length;
  }
}

}  // namespace
