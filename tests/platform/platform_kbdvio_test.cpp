// Keyboard and screen without a controlling terminal: the keyboard calls fail at once, and
// the screen is standard error.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/harness.h"

namespace {

TEST(Terminal, WithoutOneKeyboardCallsFailAtOnceAndTheScreenIsStandardError) {
  // The test runs without a controlling terminal (the harness has none either).
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "pollkey"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 126);
  EXPECT_EQ(p.outText, "\nProgram error in module SYSCTL, RC = 20\n");
}

// Without a controlling terminal the screen is standard error.
TEST(Terminal, WithoutOneTheScreenIsStandardError) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (tty >= 0) {
    close(tty);
    GTEST_SKIP() << "runs at a terminal";
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(2);
  dup2(fds[1], 2);
  uint16_t rc = VioWrtTTY("to the screen", 13, 0);
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  char buf[64];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "to the screen");
}

}  // namespace
