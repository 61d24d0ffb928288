// Segments, huge blocks and the heap.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"
#include "tests/support/harness.h"

namespace {

// Valid sizes run from 1 to 65536, so the rows sit just outside both ends.
TEST(Segments, SizesOutsideTheRangeAreRefusedWithoutTheSystem) {
  for (int32_t size : {0, -1, 65537}) {
    // The odd starting selector shows that a refused request leaves the caller's variable
    // untouched.
    uint16_t sel = 77, rc = 0;
    MemAllocSeg(size, sel, rc);
    EXPECT_EQ(rc, RC_BAD_MEM_SIZE) << size;
    EXPECT_EQ(sel, 77);
  }
  uint16_t sel = 0, rc = 1;
  MemAllocSeg(65536, sel, rc);
  ASSERT_EQ(rc, 0);
  // PlatResolve gives null for an offset beyond the segment, so probing the last byte and the one
  // after it measures the real size.
  EXPECT_NE(PlatResolve(FarPtr{sel, 65535}), nullptr);
  for (int32_t size : {65537, 0, -1}) {
    MemReallocSeg(sel, size, rc);
    EXPECT_EQ(rc, RC_BAD_MEM_SIZE) << size;
    EXPECT_NE(PlatResolve(FarPtr{sel, 65535}), nullptr) << size;  // left as it was
  }
  MemReallocSeg(sel, 1, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(PlatResolve(FarPtr{sel, 1}), nullptr);
  MemFreeSeg(sel);
  MemAllocSeg(1, sel, rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(PlatResolve(FarPtr{sel, 0}), nullptr);
  EXPECT_EQ(PlatResolve(FarPtr{sel, 1}), nullptr);
  MemFreeSeg(sel);
}

TEST(HugeBlocks, WholeSegmentsAndAPartialOne) {
  uint16_t sel = 0, rc = 1;
  // 70000 is 65536 + 4464: one whole segment and a second whose last valid offset is 4463. The
  // selectors of a huge block lie 8 apart.
  MemAllocHuge(70000, 4, sel, rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(PlatResolve(FarPtr{sel, 65535}), nullptr);
  EXPECT_NE(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 8), 4463}), nullptr);
  EXPECT_EQ(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 8), 4464}), nullptr);
  // Growing turns the partial segment into a whole one and adds a third, reached at the first
  // selector + 16.
  MemReallocHuge(sel, 3 * 65536, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 16), 65535}), nullptr);
  MemReallocHuge(sel, 0, rc);
  EXPECT_EQ(rc, RC_BAD_MEM_SIZE);
  MemFreeHuge(sel);

  MemAllocHuge(65536, 1, sel, rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(PlatResolve(FarPtr{sel, 65535}), nullptr);
  EXPECT_EQ(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 8), 0}), nullptr);  // no partial one
  MemFreeHuge(sel);
  MemAllocHuge(0, 1, sel, rc);
  EXPECT_EQ(rc, RC_BAD_MEM_SIZE);
}

TEST(Heap, AllocatesEvenZeroBytes) {
  void* block = nullptr;
  uint16_t rc = 1;
  MemHeapAlloc(0, block, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(block, nullptr);
  MemHeapFree(block);
  // In bytes, as the system counts them (free memory moves a little between the readings).
  uint32_t system = 0, avail = 0;
  ASSERT_EQ(DosMemAvail(&system), 0);
  MemAvailable(avail);
  // The two readings must agree within a factor of two, which a count in kilobytes would miss by
  // far. Halving instead of doubling keeps the 32-bit values from overflowing.
  EXPECT_GT(avail, system / 2);
  EXPECT_LT(avail / 2, system);
}

TEST(Fatal, FreeingAFreedSegmentEndsTheProgram) {
  kt::Result r = kt::Harness({"freeseg-twice"});
  EXPECT_EQ(r.code, 126);
  EXPECT_EQ(r.out,
            "\nProgram error in module SYSMEM: FATAL ERROR DURING MEMORY ALLOCATION/DEALLOCATION, "
            "RC = 5\n");
}

// With the address space limited in a child process: the heap reports 3030, a segment the
// system's own out-of-memory code 8.
TEST(Limits, MemoryFullGives3030ForTheHeapAnd8ForSegments) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
#endif
  // The limit and the exhausted memory stay in the forked child, whose exit gives everything back.
  // An exit status carries only 8 bits, so 3030 is passed as 30; 1 means some other code and 2
  // that memory never ran out.
  auto exhaust = [](bool heap) {
    pid_t pid = fork();
    if (pid == 0) {
      // 64 MiB has room for at most 1024 blocks of 64 KiB, so an allocation must fail long before
      // the loop ends.
      rlimit lim{64u << 20, 64u << 20};
      setrlimit(RLIMIT_AS, &lim);
      for (int i = 0; i < 100000; ++i) {
        uint16_t rc = 0, sel = 0;
        void* block = nullptr;
        if (heap) MemHeapAlloc(65535, block, rc);
        else MemAllocSeg(65536, sel, rc);
        // _exit skips the exit handlers and output buffers copied from the parent, which would
        // otherwise run or be written twice.
        if (rc != 0) _exit(rc == 3030 ? 30 : rc == 8 ? 8 : 1);
      }
      _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal yields -1, which matches neither expected code, so a crash cannot
    // pass for a reported failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(exhaust(true), 30);
  EXPECT_EQ(exhaust(false), 8);
}

}  // namespace
