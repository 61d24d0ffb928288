// Each form of the error exit, run as a process of its own.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

const std::string kLocation = "Relative program location = [0-9A-F]{4}:[0-9A-F]{4}\r\n";

TEST(ErrorExit, EachFormsOutputAndExitCode) {
  struct Row {
    std::vector<std::string> args;
    std::string pattern;  // a regular expression for the whole output
  } rows[] = {
      {{"rc", "8"}, "ERROR: Insufficient memory\r\n"},
      {{"rc", "2"}, "ERROR: File not found\r\n" + kLocation},
      {{"rc", "6"}, "ERROR: Unexpected internal error, RC = 6\r\n" + kLocation},
      {{"rc", "40000"}, "ERROR: Unexpected internal error, RC = -25536\r\n" + kLocation},
      {{"file", "2", "A.DAT"}, "ERROR: File not found, File name = \"A\\.DAT\"\r\n"},
      {{"file", "4", "A.DAT"}, "ERROR: Too many open files\r\n" + kLocation},
      {{"file", "8", "A.DAT"}, "ERROR: Insufficient memory\r\n"},
      {{"text", "8", "while reading"}, "ERROR: Insufficient memory, while reading\r\n"},
      {{"text", "2", ""}, "ERROR: File not found\r\n" + kLocation},
      {{"text", "8", "x"}, "ERROR: Insufficient memory, x\r\n"},
      {{"msg", "INVALID PARAMETERS"}, "ERROR: INVALID PARAMETERS\r\n"},
      {{"msg", ""}, "ERROR: \r\n"},
      {{"msgfile", "CANNOT READ", "B.DAT"}, "ERROR: CANNOT READ, File name = \"B\\.DAT\"\r\n"},
      {{"msgfile", "CANNOT READ", ""}, "ERROR: CANNOT READ\r\n"},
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
  EXPECT_EQ(la.size(), 37u + 2);
  EXPECT_NE(la, lb);  // two different places of call
}

// From code beyond the first 64 KiB of the program: the location is the caller's distance
// from the start of the code, upper half first, a few bytes into the routine that called.
TEST(ErrorExit, TheLocationIsTheWholeDistanceFromTheStartOfTheCode) {
  kt::Result r = kt::Harness({"errexit-far"});
  EXPECT_EQ(r.code, 127);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("([0-9A-F]{4}):([0-9A-F]{4})\r\nERROR: File not found\r\n"
                                                     "Relative program location = ([0-9A-F]{4}):([0-9A-F]{4})\r\n")))
      << r.out;
  auto at = [&](int i) { return std::stoul(m[i].str() + m[i + 1].str(), nullptr, 16); };
  unsigned long routine = at(1), location = at(3);
  EXPECT_GE(routine, 0x10000u);
  EXPECT_GT(location, routine);
  EXPECT_LT(location, routine + 0x1000);
}

}  // namespace
