// The load-time setup, seen from a real process started with a standard handle closed.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

// A standard handle that is closed when the program starts still acts as closed: a read of
// handle 0, a write to handle 1 or 2 fails with 6 (the null device open both ways would take
// the bytes and say nothing), and no file opened later takes its number. A console write to
// a standard output that was closed is a failed write, said on standard error.
TEST(LoadTime, AClosedStandardHandleStillActsAsClosed) {
  kt::TempDir dir;
  for (int h = 0; h <= 2; ++h) {
    const std::string report = dir.path + "/report" + std::to_string(h);
    kt::SpawnOptions o;
    o.argv = {kt::kHarness, "stdprobe", std::to_string(h), report};
    (h == 0 ? o.in : h == 1 ? o.out : o.err) = kt::Io::Closed;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 0) << h;
    EXPECT_EQ(kt::ReadFile(report), "rc 6 handle 3\n") << h;
  }
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "conwrite", "nowhere"};
  o.out = kt::Io::Closed;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));  // no controlling terminal: the screen is standard error
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 127);
  EXPECT_EQ(p.errText, "ERROR: Write to standard output failed, RC = 6\n");
}

}  // namespace
