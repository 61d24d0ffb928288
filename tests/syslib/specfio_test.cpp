// Handles, pipes and inheritance against real processes.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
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
  // The shell looks at its own descriptor table through /proc/self, so its exit code is 0 only if
  // the handle came through to it.
  std::string script = "test -e /proc/self/fd/" + std::to_string(fd);
  std::string args = "-c \"" + script + "\"";
  // Starts at 99 so that a run which never set the result does not count as open.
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
  // Bit 0x80 of the handle state marks a handle that is not inherited; it must be clear again
  // after the mark was taken back.
  EXPECT_EQ(state & 0x80, 0);
  SpecSetInherit(999, false, rc);
  EXPECT_EQ(rc, 6);
  DosClose(r);
  DosClose(w);
}

TEST(Duplicate, AClosedHandleGives6AndLeavesTheVariable) {
  // 1234 is a value no call here hands out, so finding it afterwards proves that the failed call
  // did not write to h.
  uint16_t h = 1234, rc = 0;
  SpecDupHandle(900, h, rc);
  EXPECT_EQ(rc, 6);
  EXPECT_EQ(h, 1234);
  SpecDupHandleTo(900, 901, rc);
  EXPECT_EQ(rc, 6);
  SpecDupHandle(1, h, rc);
  EXPECT_EQ(rc, 0);
  // The copy must not land on one of the three standard handles.
  EXPECT_GT(h, 2);
  SpecDupHandleTo(1, 300, rc);
  EXPECT_EQ(rc, 0);
  // Asking the system itself shows that the handle number is also the descriptor number.
  EXPECT_NE(fcntl(300, F_GETFD), -1);
  DosClose(h);
  DosClose(300);
}

TEST(Pipes, EndOfDataAndBrokenPipe) {
  uint16_t r = 0, w = 0, rc = 1;
  SpecMakePipe(1, r, w, rc);
  ASSERT_EQ(rc, 0);
  // With a second write end open, closing w alone does not end the data; the read sees the end
  // only when the last copy is closed.
  uint16_t w2 = 0;
  SpecDupHandle(w, w2, rc);
  DosClose(w);
  uint16_t n = 9;
  char buf[4];
  // Taken before the fork, so that the child watches the process that does the reading.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    kt::WaitAsleep(parent);  // the read waits for data
    DosClose(w2);  // the last write end goes in another process
    _exit(0);
  }
  // The fork left a copy of w2 on both sides. Ours must go before the read, or the pipe would keep
  // a writer and the read would never return.
  DosClose(w2);
  EXPECT_EQ(DosRead(r, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0);
  int st;
  EXPECT_TRUE(kt::WaitChild(pid, st));
  DosClose(r);
  SpecMakePipe(1, r, w, rc);
  DosClose(r);
  // With no read end left the write has to come back with 109; a death by SIGPIPE would take the
  // whole test program with it.
  EXPECT_EQ(DosWrite(w, "x", 1, &n), 109);
  DosClose(w);
}

TEST(AsyncTransfer, ReadsOnAThreadAndClearsTheSemaphore) {
  uint16_t r = 0, w = 0, rc = 1;
  SpecMakePipe(1, r, w, rc);
  char buf[16] = {};
  uint16_t sel = 0;
  // The transfer takes a far address, so the local buffer first gets a selector.
  ASSERT_EQ(PlatAliasSeg(buf, sizeof buf, &sel), 0);
  volatile uint32_t sem = 0;
  uint16_t transferred = 0, err = 99;
  SpecAsyncTransfer(r, FarPtr{sel, 0}, sizeof buf, &sem, transferred, err, rc);
  ASSERT_EQ(rc, 0);
  // sem was 0, so this timeout also shows that the call set it before it returned.
  EXPECT_EQ(DosSemWait(&sem, 0), ERROR_SEM_TIMEOUT);  // still waiting for data
  uint16_t n = 0;
  DosWrite(w, "async", 5, &n);
  // Only after this wait may err, transferred and buf be read, and the segment freed: until then
  // the thread may still write to them.
  ASSERT_EQ(DosSemWait(&sem, 10000), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(transferred, 5);
  EXPECT_EQ(std::string(buf, 5), "async");
  DosFreeSeg(sel);
  DosClose(r);
  DosClose(w);
}

// A selector that names no segment (any more).
uint16_t GoneSelector() {
  static char spare[1];
  uint16_t sel = 0;
  // Both callers hold a live segment of their own at this point, so the number returned differs
  // from theirs.
  EXPECT_EQ(PlatAliasSeg(spare, 1, &sel), 0);
  DosFreeSeg(sel);
  return sel;
}

// The transfers take far addresses: a count that does not lie wholly inside the segment, or
// an address in no segment, answers 87 and moves nothing.
TEST(AsyncTransfer, ACountPastTheSegmentStartsNothing) {
  char buffer[48];
  std::memset(buffer, 'G', sizeof buffer);
  uint16_t sel = 0;
  // The segment covers bytes 16 to 31; the 'G' bytes on both sides would show a transfer that
  // strayed outside it.
  ASSERT_EQ(PlatAliasSeg(buffer + 16, 16, &sel), 0);  // the middle 16 bytes
  uint16_t r = 0, w = 0, rc = 1, n = 0;
  SpecMakePipe(1, r, w, rc);
  // Data is already waiting, so a transfer started by mistake would find something to read and
  // change the count checked below.
  DosWrite(w, std::string(64, 'x').data(), 64, &n);
  // The segment is 16 bytes long: 15 + 2 = 17 is one too many, and offset 16 leaves no room even
  // for one byte. 8 + 0xFFFF is 65543, which would wrap to 7 in 16 bits and seem to fit.
  struct Row {
    FarPtr at;
    uint16_t count;
  } rows[] = {{{sel, 0}, 17}, {{sel, 15}, 2}, {{sel, 16}, 1}, {{sel, 8}, 0xFFFF}, {{0, 0}, 1},
              {{GoneSelector(), 0}, 1}};
  for (const Row& row : rows) {
    volatile uint32_t sem = 0;
    uint16_t transferred = 0xBEEF, err = 0xBEEF;
    SpecAsyncTransfer(r, row.at, row.count, &sem, transferred, err, rc);
    EXPECT_EQ(rc, 87) << row.at.off << " " << row.count;
    EXPECT_EQ(sem, 0u);  // no transfer was started
    EXPECT_EQ(transferred, 0xBEEF);
    EXPECT_EQ(err, 0xBEEF);
  }
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(48, 'G'));
  uint16_t waiting = 0;
  ASSERT_EQ(DosPeekPipe(r, &waiting), 0);
  EXPECT_EQ(waiting, 64);  // nothing was read
  volatile uint32_t sem = 0;
  uint16_t transferred = 0, err = 99;
  // 8 + 8 = 16 just fits, and fills bytes 24 to 31 of the buffer.
  SpecAsyncTransfer(r, FarPtr{sel, 8}, 8, &sem, transferred, err, rc);  // to the segment's end
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(DosSemWait(&sem, 10000), 0);
  EXPECT_EQ(transferred, 8);
  EXPECT_EQ(std::string(buffer, sizeof buffer),
            std::string(24, 'G') + std::string(8, 'x') + std::string(16, 'G'));
  DosFreeSeg(sel);
  DosClose(r);
  DosClose(w);
}

TEST(DevIOCtl, FarAddressesAreCheckedThenUnknownCategoriesAnswerInvalidFunction) {
  char area[8] = {};
  uint16_t sel = 0;
  ASSERT_EQ(PlatAliasSeg(area, sizeof area, &sel), 0);
  const FarPtr none{0, 0}, inside{sel, 4}, pastEnd{sel, 8}, unknown{GoneSelector(), 0};
  // The address 0:0 is accepted as no address, while offset 8 in a segment of 8 bytes is refused.
  // Handle 999 gives 6 with good addresses but 87 with a bad one, so the addresses are checked
  // before the handle.
  struct Row {
    uint16_t handle;
    FarPtr parms, data;
    uint16_t rc;
  } rows[] = {{1, inside, inside, 1}, {1, none, none, 1},       {999, inside, none, 6},
              {1, pastEnd, inside, 87}, {1, inside, pastEnd, 87}, {1, unknown, none, 87},
              {999, none, unknown, 87}};
  for (const Row& row : rows) {
    uint16_t rc = 0xBEEF;
    SpecDevIOCtl(row.handle, 0x80, 0x41, row.parms, row.data, rc);
    EXPECT_EQ(rc, row.rc) << row.handle << " " << row.parms.off << " " << row.data.off;
  }
  DosFreeSeg(sel);
}

}  // namespace
