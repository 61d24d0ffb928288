// Segments, huge blocks and the heap.
#include <gtest/gtest.h>

#include "platform/os2.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"
#include "tests/support/harness.h"

namespace {

TEST(Segments, SizesOutsideTheRangeAreRefusedWithoutTheSystem) {
  for (int32_t size : {0, -1, 65537}) {
    uint16_t sel = 77, rc = 0;
    MemAllocSeg(size, sel, rc);
    EXPECT_EQ(rc, RC_BAD_MEM_SIZE) << size;
    EXPECT_EQ(sel, 77);
  }
  uint16_t sel = 0, rc = 1;
  MemAllocSeg(65536, sel, rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(PlatResolve(FarPtr{sel, 65535}), nullptr);
  MemReallocSeg(sel, 65537, rc);
  EXPECT_EQ(rc, RC_BAD_MEM_SIZE);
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
  MemAllocHuge(70000, 4, sel, rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(PlatResolve(FarPtr{sel, 65535}), nullptr);
  EXPECT_NE(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 8), 4463}), nullptr);
  EXPECT_EQ(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 8), 4464}), nullptr);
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
  uint32_t avail = 0;
  MemAvailable(avail);
  EXPECT_GT(avail, 0u);
}

TEST(Fatal, FreeingAFreedSegmentEndsTheProgram) {
  kt::Result r = kt::Harness({"freeseg-twice"});
  EXPECT_EQ(r.code, 126);
  EXPECT_EQ(r.out,
            "\r\nProgram error in module SYSMEM: FATAL ERROR DURING MEMORY ALLOCATION/DEALLOCATION, "
            "RC = 5\r\n");
}

}  // namespace
