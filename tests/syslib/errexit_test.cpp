// Each form of the error exit, run as a process of its own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

const std::string kLocation = "Relative program location = [0-9A-F]{4}:[0-9A-F]{4}\n";

TEST(ErrorExit, EachFormsOutputAndExitCode) {
  struct Row {
    std::vector<std::string> args;
    std::string pattern;  // a regular expression for the whole output
  } rows[] = {
      {{"rc", "8"}, "ERROR: Insufficient memory\n"},
      {{"rc", "2"}, "ERROR: File not found\n" + kLocation},
      {{"rc", "6"}, "ERROR: Unexpected internal error, RC = 6\n" + kLocation},
      {{"rc", "40000"}, "ERROR: Unexpected internal error, RC = -25536\n" + kLocation},
      {{"file", "2", "A.DAT"}, "ERROR: File not found, File name = \"A\\.DAT\"\n"},
      {{"file", "4", "A.DAT"}, "ERROR: Too many open files\n" + kLocation},
      {{"file", "8", "A.DAT"}, "ERROR: Insufficient memory\n"},
      {{"text", "8", "while reading"}, "ERROR: Insufficient memory, while reading\n"},
      {{"text", "2", ""}, "ERROR: File not found\n" + kLocation},
      {{"text", "8", "x"}, "ERROR: Insufficient memory, x\n"},
      {{"msg", "INVALID PARAMETERS"}, "ERROR: INVALID PARAMETERS\n"},
      {{"msg", ""}, "ERROR: \n"},
      {{"msgfile", "CANNOT READ", "B.DAT"}, "ERROR: CANNOT READ, File name = \"B\\.DAT\"\n"},
      {{"msgfile", "CANNOT READ", ""}, "ERROR: CANNOT READ\n"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> args = r.args;
    args.insert(args.begin(), "errexit");
    kt::Result res = kt::Harness(args);
    EXPECT_EQ(res.code, 127) << args[1];
    EXPECT_TRUE(std::regex_match(res.out, std::regex(r.pattern))) << kt::Hex(res.out) << "\n" << res.out;
  }
}

TEST(ErrorExit, TheLocationLineIs37CharactersAndNamesTheCaller) {
  kt::Result a = kt::Harness({"errexit", "rc", "2"});
  kt::Result b = kt::Harness({"errexit", "file", "4", "X"});
  std::string la = a.out.substr(a.out.find("Relative"));
  std::string lb = b.out.substr(b.out.find("Relative"));
  EXPECT_EQ(la.size(), 37u + 1);
  EXPECT_NE(la, lb);  // two different places of call
}

// From code beyond the first 64 KiB of the program: the location is the caller's distance
// from the start of the code, upper half first, a few bytes into the routine that called.
TEST(ErrorExit, TheLocationIsTheWholeDistanceFromTheStartOfTheCode) {
  kt::Result r = kt::Harness({"errexit-far"});
  EXPECT_EQ(r.code, 127);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("([0-9A-F]{4}):([0-9A-F]{4})\nERROR: File not found\n"
                                                     "Relative program location = ([0-9A-F]{4}):([0-9A-F]{4})\n")))
      << r.out;
  auto at = [&](int i) { return std::stoul(m[i].str() + m[i + 1].str(), nullptr, 16); };
  unsigned long routine = at(1), location = at(3);
  EXPECT_GE(routine, 0x10000u);
  EXPECT_GT(location, routine);
  EXPECT_LT(location, routine + 0x1000);
}

// The harness with a datagram-like socket as its standard output: each console write
// arrives as one record, so the records show how the output was cut into writes.
std::vector<std::string> WritesOf(const std::vector<std::string>& args, int& code) {
  int sv[2];
  std::vector<std::string> records;
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return records;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 1);
    close(sv[0]);
    close(sv[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kt::kHarness.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    kt::DefaultSignals();
    execv(argv[0], argv.data());
    _exit(99);
  }
  close(sv[1]);
  for (;;) {
    pollfd pfd{sv[0], POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1) break;
    char buf[4096];
    ssize_t n = recv(sv[0], buf, sizeof buf, 0);
    if (n <= 0) break;
    records.emplace_back(buf, static_cast<size_t>(n));
  }
  close(sv[0]);
  int status = 0;
  code = kt::WaitChild(pid, status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return records;
}

// A program still writing beside us (a child left running) cannot fall inside an error
// line: each line goes out in one write.
TEST(ErrorExit, EachErrorLineIsOneWrite) {
  struct Row {
    std::vector<std::string> args;
    std::string first;  // the first record
    int code;
  } rows[] = {
      {{"errexit", "text", "8", "while reading"}, "ERROR: Insufficient memory, while reading\n", 127},
      {{"errexit", "msg", "INVALID PARAMETERS"}, "ERROR: INVALID PARAMETERS\n", 127},
      {{"errexit", "msgfile", "CANNOT READ", "B.DAT"}, "ERROR: CANNOT READ, File name = \"B.DAT\"\n", 127},
      {{"errexit", "rc", "2"}, "ERROR: File not found\n", 127},
      {{"programerror", "SYSFIO", "", "3", "20"}, "\nProgram error 3 in module SYSFIO, RC = 20\n", 126},
      {{"programerrorrc", "SYSCTL", "20", "no key"}, "\nProgram error in module SYSCTL, RC = 20, no key\n", 126},
  };
  for (const Row& r : rows) {
    int code = 0;
    std::vector<std::string> records = WritesOf(r.args, code);
    EXPECT_EQ(code, r.code) << r.args[1];
    ASSERT_FALSE(records.empty()) << r.args[1];
    EXPECT_EQ(records[0], r.first) << kt::Hex(records[0]);
  }
}

}  // namespace
