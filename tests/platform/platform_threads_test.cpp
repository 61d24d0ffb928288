// Threads and RAM semaphores: a thread with a handle table of its own, waits with a limit and
// on several semaphores, a clear that releases every waiter, a thread seen asleep in a read.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/proc.h"

namespace {

// What a thread with a table of its own sees: its handle, and not another one of ours.
uint16_t g_otherHandle = 0;
volatile uint32_t g_threadDone = 0;
uint16_t g_otherState = 0;

void OwnTableThread(uint16_t handle, uint16_t) {
  uint16_t state = 0;
  g_otherState = DosQFHandState(g_otherHandle, &state);
  uint16_t n = 0;
  DosWrite(handle, "from the thread", 15, &n);
  DosClose(handle);
  DosSemClear(&g_threadDone);
  DosExit(EXIT_THREAD, 0);
}

TEST(Threads, AThreadWithItsOwnTableHoldsTheOnlyCopyOfItsHandles) {
  uint16_t r = 0, w = 0, otherR = 0;
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  ASSERT_EQ(DosMakePipe(&otherR, &g_otherHandle, 1), 0);
  char stack[8];
  std::memcpy(stack, &w, 2);
  std::memset(stack + 2, 0, 2);
  DosSemSet(&g_threadDone);
  uint16_t tid = 0;
  bool own = false;
  ASSERT_EQ(PlatCreateThreadWithHandles(OwnTableThread, &tid, stack, &w, 1, &own), 0);
  ASSERT_TRUE(own);
  EXPECT_EQ(DosClose(w), 0);  // our copy goes; the thread's stays
  ASSERT_EQ(DosSemWait(&g_threadDone, 10000), 0);
  EXPECT_EQ(g_otherState, 6);  // not in the thread's table
  char buf[32];
  uint16_t n = 0;
  ASSERT_EQ(DosRead(r, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "from the thread");
  ASSERT_EQ(DosRead(r, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0);  // the thread closed the last write end
  for (uint16_t h : {r, otherR, g_otherHandle}) DosClose(h);
}

TEST(Threads, SemaphoresWaitWithALimit) {
  volatile uint32_t sem = 0;
  EXPECT_EQ(DosSemWait(&sem, 0), 0);
  DosSemSet(&sem);
  EXPECT_EQ(DosSemWait(&sem, 20), ERROR_SEM_TIMEOUT);
  DosSemClear(&sem);
  EXPECT_EQ(DosSemWait(&sem, -1), 0);
}

// Clearing a semaphore releases every thread that waits on it.
TEST(Threads, ClearingASemaphoreReleasesEveryWaiter) {
  static volatile uint32_t sem = 0;
  DosSemSet(&sem);
  std::atomic<int> done{0};
  std::atomic<pid_t> tids[3] = {0, 0, 0};
  std::vector<std::thread> waiters;
  for (auto& tid : tids)
    waiters.emplace_back([&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      if (DosSemWait(&sem, -1) == 0) ++done;
    });
  for (auto& tid : tids) {
    while (tid.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(kt::WaitAsleep(tid.load()));
  }
  DosSemClear(&sem);
  for (int i = 0; i < 2000 && done.load() < 3; ++i) DosSleep(5);
  EXPECT_EQ(done.load(), 3);
  for (int i = 0; i < 3 && done.load() < 3; ++i) {  // let a missed one go before the join
    DosSemClear(&sem);
    for (int k = 0; k < 200 && done.load() <= i; ++k) DosSleep(5);
  }
  for (auto& t : waiters) t.join();
}

volatile uint32_t g_second = 1;

void ClearSecond(uint16_t, uint16_t) {
  DosSemClear(&g_second);
  DosExit(EXIT_THREAD, 0);
}

TEST(Threads, AWaitOnSeveralSemaphoresEndsWithTheFirstClear) {
  volatile uint32_t first = 1;
  volatile uint32_t* const both[] = {&first, &g_second};
  uint16_t index = 9;
  EXPECT_EQ(PlatSemWaitAny(both, 2, 20, &index), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(index, 9);
  char stack[4] = {};
  uint16_t tid = 0;
  ASSERT_EQ(DosCreateThread(ClearSecond, &tid, stack), 0);  // cleared while we sleep, or before
  EXPECT_EQ(PlatSemWaitAny(both, 2, 10000, &index), 0);
  EXPECT_EQ(index, 1);
  DosSemClear(&first);
  EXPECT_EQ(PlatSemWaitAny(both, 2, -1, &index), 0);
  EXPECT_EQ(index, 0);
}

volatile uint32_t g_readerDone = 0;

void BlockedReader(uint16_t source, uint16_t) {
  char c;
  uint16_t n = 0;
  DosRead(source, &c, 1, &n);
  DosSemClear(&g_readerDone);
  DosExit(EXIT_THREAD, 0);
}

TEST(Threads, AThreadAsleepInAReadIsSeenWaiting) {
  uint16_t r = 0, w = 0, n = 0;
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  char stack[4];
  std::memcpy(stack, &r, 2);
  std::memset(stack + 2, 0, 2);
  DosSemSet(&g_readerDone);
  uint16_t tid = 0;
  ASSERT_EQ(DosCreateThread(BlockedReader, &tid, stack), 0);
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    if (PlatThreadWaiting(tid, &waiting) != 0) waiting = false;
    if (!waiting) DosSleep(5);
  }
  EXPECT_TRUE(waiting);
  DosWrite(w, "x", 1, &n);
  EXPECT_EQ(DosSemWait(&g_readerDone, 10000), 0);
  EXPECT_EQ(PlatThreadWaiting(4000, &waiting), 87);  // no such thread
  DosClose(r);
  DosClose(w);
}

}  // namespace
