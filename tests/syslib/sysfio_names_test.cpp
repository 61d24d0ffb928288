// FioOpen with names that the system could only be given cut: refused, and no file is
// opened, created or emptied under the shorter name.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "syslib/sysfio.h"
#include "tests/support/harness.h"

namespace {

LText T(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }


bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(FioOpenNames, ANameThatWouldBeCutIsRefusedAndTouchesNothing) {
  kt::TempDir dir;
  // A name of the given length in the directory: its last character differs from the one
  // before, so the name of one character less is another file.
  auto named = [&](size_t length) {
    std::string name = dir.path + "/";
    EXPECT_LT(name.size(), length - 1);
    name += std::string(length - 1 - name.size(), 'f');
    return name + "g";
  };
  const std::string name126 = named(126), name127 = named(127);
  const std::string first126 = name127.substr(0, 126);
  const std::string victim = dir.path + "/victim";
  const std::string withZero = victim + std::string(1, '\0') + "x";
  struct Row {
    std::string name;
    uint8_t mode;
    uint16_t rc;
  } rows[] = {
      {name127, 2, 20206}, {name127, 1, 20206}, {name127, 0, 20206},  // file name too long
      {withZero, 2, 20123}, {withZero, 1, 20123}, {withZero, 0, 20123},  // invalid name
      {named(200), 2, 20206},
  };
  for (const Row& r : rows) {
    std::ofstream(first126) << "keep";
    std::ofstream(victim) << "keep";
    uint16_t h = 0xFFFF, rc = 1;
    FioOpen(T(r.name), r.mode, h, rc);
    EXPECT_EQ(rc, r.rc) << r.name.size() << " mode " << int(r.mode);
    EXPECT_EQ(h, 0xFFFF);
    EXPECT_EQ(kt::ReadFile(first126), "keep") << r.name.size() << " mode " << int(r.mode);
    EXPECT_EQ(kt::ReadFile(victim), "keep") << r.name.size() << " mode " << int(r.mode);
  }

  // 126 characters are the most that fit, and they are used whole.
  uint16_t h = 0, rc = 1;
  FioOpen(T(name126), 2, h, rc);
  ASSERT_EQ(rc, 0);
  FioClose(h, rc);
  EXPECT_TRUE(Exists(name126));
  EXPECT_EQ(kt::ReadFile(name126), "");
}

}  // namespace
