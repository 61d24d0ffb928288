// RunProgram with texts that a zero byte would cut short in the argument block: refused,
// and nothing is run.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "syslib/sysctl.h"
#include "tests/support/harness.h"

namespace {

LText T(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }

TEST(RunProgramNames, AZeroByteInEitherTextIsRefusedAndNothingRuns) {
  kt::TempDir dir;
  const std::string marker = dir.path + "/made";
  const std::string zero(1, '\0');
  struct Row {
    std::string program, arguments;
    uint16_t rc;
  } rows[] = {
      {"/bin/sh" + zero + "x", "-c \"touch " + marker + "\"", 20123},  // invalid name
      {"/bin/sh", "-c \"touch " + marker + "\"" + zero + " x", 87},    // invalid parameter
  };
  for (const Row& r : rows) {
    uint16_t result = 0xFFFF, term = 0xFFFF, rc = 1;
    RunProgram(T(r.program), T(r.arguments), result, term, rc);
    EXPECT_EQ(rc, r.rc) << r.rc;
    EXPECT_EQ(result, 0xFFFF);
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << r.rc;
  }
  // The same texts without the zero byte run.
  uint16_t result = 0, term = 0, rc = 1;
  RunProgram("/bin/sh", T("-c \"touch " + marker + "\""), result, term, rc);
  EXPECT_EQ(rc, 0);
  struct stat st;
  EXPECT_EQ(stat(marker.c_str(), &st), 0);
}

}  // namespace
