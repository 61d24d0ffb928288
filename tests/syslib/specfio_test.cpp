// Handles, pipes and inheritance against real processes.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "syslib/specfio.h"
#include "syslib/sysctl.h"
#include "tests/support/lstr.h"
#include "tests/support/proc.h"

namespace {

// Whether descriptor fd is open inside a program started now.
bool OpenInChild(uint16_t fd) {
  std::string script = "test -e /proc/self/fd/" + std::to_string(fd);
  std::string args = "-c \"" + script + "\"";
  uint16_t result = 99, term = 0, rc = 0;
  RunProgram("sh", kt::T(args), result, term, rc);
  EXPECT_EQ(rc, 0);
  return result == 0;
}

TEST(Inheritance, MarkedHandlesAreClosedInLaterProgramsAndOthersOpen) {
  uint16_t r = 0, w = 0, rc = 1;
  SpecMakePipe(1, r, w, rc);
  ASSERT_EQ(rc, 0);
  SpecSetInherit(r, false, rc);
  ASSERT_EQ(rc, 0);
  SpecSetInherit(w, true, rc);
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(OpenInChild(r));
  EXPECT_TRUE(OpenInChild(w));
  SpecSetInherit(r, true, rc);  // the mark can be taken back
  EXPECT_TRUE(OpenInChild(r));
  uint16_t state = 0;
  ASSERT_EQ(DosQFHandState(r, &state), 0);
  EXPECT_EQ(state & 0x80, 0);
  SpecSetInherit(999, false, rc);
  EXPECT_EQ(rc, 6);
  DosClose(r);
  DosClose(w);
}

TEST(Duplicate, AClosedHandleGives6AndLeavesTheVariable) {
  uint16_t h = 1234, rc = 0;
  SpecDupHandle(900, h, rc);
  EXPECT_EQ(rc, 6);
  EXPECT_EQ(h, 1234);
  SpecDupHandleTo(900, 901, rc);
  EXPECT_EQ(rc, 6);
  SpecDupHandle(1, h, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_GT(h, 2);
  SpecDupHandleTo(1, 300, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(fcntl(300, F_GETFD), -1);
  DosClose(h);
  DosClose(300);
}

TEST(Pipes, EndOfDataAndBrokenPipe) {
  uint16_t r = 0, w = 0, rc = 1;
  SpecMakePipe(1, r, w, rc);
  ASSERT_EQ(rc, 0);
  uint16_t w2 = 0;
  SpecDupHandle(w, w2, rc);
  DosClose(w);
  uint16_t n = 9;
  char buf[4];
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    kt::WaitAsleep(parent);  // the read waits for data
    DosClose(w2);  // the last write end goes in another process
    _exit(0);
  }
  DosClose(w2);
  EXPECT_EQ(DosRead(r, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0);
  int st;
  EXPECT_TRUE(kt::WaitChild(pid, st));
  DosClose(r);
  SpecMakePipe(1, r, w, rc);
  DosClose(r);
  EXPECT_EQ(DosWrite(w, "x", 1, &n), 109);
  DosClose(w);
}

TEST(AsyncTransfer, ReadsOnAThreadAndClearsTheSemaphore) {
  uint16_t r = 0, w = 0, rc = 1;
  SpecMakePipe(1, r, w, rc);
  char buf[16] = {};
  volatile uint32_t sem = 0;
  uint16_t transferred = 0, err = 99;
  SpecAsyncTransfer(r, buf, sizeof buf, &sem, transferred, err, rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(DosSemWait(&sem, 0), ERROR_SEM_TIMEOUT);  // still waiting for data
  uint16_t n = 0;
  DosWrite(w, "async", 5, &n);
  ASSERT_EQ(DosSemWait(&sem, 10000), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(transferred, 5);
  EXPECT_EQ(std::string(buf, 5), "async");
  DosClose(r);
  DosClose(w);
}

TEST(DevIOCtl, UnknownCategoriesAnswerInvalidFunction) {
  uint16_t rc = 0;
  char data[4], parms[4];
  SpecDevIOCtl(1, 0x80, 0x41, parms, data, rc);
  EXPECT_EQ(rc, 1);
  SpecDevIOCtl(999, 0x80, 0x41, parms, data, rc);
  EXPECT_EQ(rc, 6);
}

}  // namespace
