// Segments and huge blocks: a freed segment is refused, a grown one reads as zero beyond its
// old size, a huge block's selectors are spaced by the increment. Far addresses and the bytes
// that remain behind them; the calls that take a count at a far address refuse one that
// reaches past its segment.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/os2.h"

namespace {

TEST(Memory, SegmentsAreRefusedOnceFreed) {
  uint16_t sel = 0;
  ASSERT_EQ(DosAllocSeg(0, &sel, 0), 0);
  // A size of 0 asks for the full 65536 bytes, so the last offset a far address can hold, 65535,
  // still resolves.
  EXPECT_NE(PlatResolve(FarPtr{sel, 65535}), nullptr);
  // Shrinking to 10 bytes leaves offsets 0 to 9, which makes 10 the first one refused.
  ASSERT_EQ(DosReallocSeg(10, sel), 0);
  EXPECT_EQ(PlatResolve(FarPtr{sel, 10}), nullptr);
  EXPECT_EQ(DosFreeSeg(sel), 0);
  // Nothing is allocated between the two frees, so the number cannot have gone to a new segment
  // and the second free has to fail.
  EXPECT_EQ(DosFreeSeg(sel), 5);
  EXPECT_EQ(DosFreeSeg(0), 5);
  EXPECT_EQ(PlatResolve(FarPtr{sel, 0}), nullptr);
}

// What a segment gains when it grows reads as zero, whatever the memory held before.
TEST(Memory, AGrownSegmentIsZeroBeyondItsOldSize) {
  uint16_t sel = 0;
  ASSERT_EQ(DosAllocSeg(4096, &sel, 0), 0);
  // The fill makes stale bytes visible: without it, memory that happened to be zero would pass
  // even if growing cleared nothing.
  std::memset(PlatResolve(FarPtr{sel, 0}), 0xFF, 4096);
  ASSERT_EQ(DosReallocSeg(16, sel), 0);
  ASSERT_EQ(DosReallocSeg(4096, sel), 0);
  auto* p = static_cast<const unsigned char*>(PlatResolve(FarPtr{sel, 0}));
  // Byte 15 is the last one the shrink to 16 kept, so it must survive both resizes, while 16 to
  // 4095 must have been cleared.
  EXPECT_EQ(p[15], 0xFF);
  int nonZero = 0;
  for (int i = 16; i < 4096; ++i) nonZero += p[i] != 0;
  EXPECT_EQ(nonZero, 0);
  DosFreeSeg(sel);
}

TEST(Memory, HugeBlocksSpaceTheirSelectorsByTheIncrement) {
  uint16_t sel = 0;
  ASSERT_EQ(DosAllocHuge(2, 100, &sel, 4, 0), 0);
  auto* first = static_cast<char*>(PlatResolve(FarPtr{sel, 0}));
  // The selector step is written out as 8 and 16 here, while Next takes it from PLAT_HUGE_SHIFT; a
  // change of the shift has to reach these numbers too.
  auto* second = static_cast<char*>(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 8), 0}));
  auto* third = static_cast<char*>(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 16), 99}));
  ASSERT_NE(first, nullptr);
  // The segments lie end to end in memory, so a plain pointer can run from one into the next.
  EXPECT_EQ(second, first + 65536);
  EXPECT_EQ(third, first + 2 * 65536 + 99);
  EXPECT_EQ(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 16), 100}), nullptr);
  EXPECT_EQ(DosFreeSeg(static_cast<uint16_t>(sel + 8)), 5);  // not the block's selector
  // Three full segments and no partial one: the third, which ended at offset 99, now reaches
  // 65535.
  ASSERT_EQ(DosReallocHuge(3, 0, sel), 0);
  EXPECT_NE(PlatResolve(FarPtr{static_cast<uint16_t>(sel + 16), 65535}), nullptr);
  EXPECT_EQ(DosReallocHuge(5, 0, sel), 87);  // beyond the most segments asked for
  EXPECT_EQ(DosFreeSeg(sel), 0);
  uint32_t avail = 0;
  EXPECT_EQ(DosMemAvail(&avail), 0);
  EXPECT_GT(avail, 0u);
}

FarPtr At(uint16_t sel, uint16_t off) { return FarPtr{sel, off}; }
// The sum is computed as int and cut back to the 16 bits of a selector.
uint16_t Next(uint16_t sel, int k) { return static_cast<uint16_t>(sel + k * (1 << PLAT_HUGE_SHIFT)); }

TEST(FarRange, ASegmentHoldsItsSizeAndNotOneByteMore) {
  uint16_t sel = 0;
  ASSERT_EQ(DosAllocSeg(16, &sel, 0), 0);
  uint32_t remaining = 0;
  char* base = static_cast<char*>(PlatResolve(At(sel, 0), &remaining));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(remaining, 16u);
  EXPECT_EQ(PlatResolve(At(sel, 15), &remaining), base + 15);
  EXPECT_EQ(remaining, 1u);
  EXPECT_EQ(PlatResolve(At(sel, 16), &remaining), nullptr);
  struct Row {
    uint16_t off;
    uint32_t count;
    // Whether all count bytes from off lie in the 16-byte segment. The offset itself must be
    // inside as well, so {16, 0} is refused although it asks for no bytes.
    bool inside;
  } rows[] = {{0, 16, true}, {0, 17, false}, {15, 1, true}, {15, 2, false}, {0, 4096, false},
              {16, 0, false}, {0, 0xFFFFFFFFu, false}, {8, 8, true}};
  for (const Row& r : rows)
    EXPECT_EQ(PlatResolveRange(At(sel, r.off), r.count) != nullptr, r.inside) << r.off << " " << r.count;
  EXPECT_EQ(DosFreeSeg(sel), 0);
  EXPECT_EQ(PlatResolveRange(At(sel, 0), 1), nullptr);  // freed
  EXPECT_EQ(PlatResolveRange(At(0, 0), 1), nullptr);    // the null selector
}

TEST(FarRange, AHugeBlockIsOneRunOverItsSegments) {
  uint16_t sel = 0;
  ASSERT_EQ(DosAllocHuge(2, 100, &sel, 4, 0), 0);  // 65536 + 65536 + 100 bytes, room for 4
  const uint32_t total = 2 * 65536 + 100;
  uint32_t remaining = 0;
  ASSERT_NE(PlatResolve(At(sel, 0), &remaining), nullptr);
  EXPECT_EQ(remaining, total);
  ASSERT_NE(PlatResolve(At(Next(sel, 1), 0x10), &remaining), nullptr);
  // What remains is counted to the end of the block, not of the segment: 131172 - 65536 - 16 =
  // 65620.
  EXPECT_EQ(remaining, total - 65536 - 0x10);
  // 0xFFF0 + 0x20 is 65552, so the last 16 bytes lie in the second segment.
  EXPECT_NE(PlatResolveRange(At(sel, 0xFFF0), 0x20), nullptr);  // across a segment end
  EXPECT_NE(PlatResolveRange(At(sel, 0), total), nullptr);
  EXPECT_EQ(PlatResolveRange(At(sel, 0), total + 1), nullptr);
  EXPECT_NE(PlatResolveRange(At(Next(sel, 2), 99), 1), nullptr);
  EXPECT_EQ(PlatResolveRange(At(Next(sel, 2), 99), 2), nullptr);
  EXPECT_EQ(PlatResolveRange(At(Next(sel, 2), 100), 1), nullptr);
  EXPECT_EQ(PlatResolveRange(At(Next(sel, 3), 0), 1), nullptr);  // kept for growth, not memory
  ASSERT_EQ(DosReallocHuge(3, 0, sel), 0);
  EXPECT_NE(PlatResolveRange(At(sel, 0), 3 * 65536), nullptr);
  EXPECT_EQ(PlatResolveRange(At(sel, 0), 3 * 65536 + 1), nullptr);
  EXPECT_EQ(DosFreeSeg(sel), 0);
}

TEST(FarRange, AnAliasCoversOnlyWhatItWasGiven) {
  char buffer[32] = {};
  uint16_t sel = 0;
  ASSERT_EQ(PlatAliasSeg(buffer + 8, 16, &sel), 0);
  // The alias resolves to the caller's own bytes, not to a copy, so the buffer must outlive the
  // selector.
  EXPECT_EQ(PlatResolveRange(At(sel, 0), 16), buffer + 8);
  // The buffer has 24 bytes from this point, but the limit is the 16 given to the alias.
  EXPECT_EQ(PlatResolveRange(At(sel, 0), 17), nullptr);
  EXPECT_EQ(DosFreeSeg(sel), 0);
}

TEST(FarRange, AQueueElementMustHoldItsCount) {
  uint16_t hq = 0, sel = 0;
  ASSERT_EQ(DosCreateQueue(&hq, 0, "\\QUEUES\\FARRANGE\\"), 0);
  ASSERT_EQ(DosAllocSeg(4, &sel, 0), 0);
  // Five bytes from a segment of four, then two from its last byte: both run one past the end.
  EXPECT_EQ(DosWriteQueue(hq, 0, 5, At(sel, 0), 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosWriteQueue(hq, 0, 2, At(sel, 3), 0), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(DosWriteQueue(hq, 0, 4, At(sel, 0), 0), 0);
  REQUESTDATA req{};
  uint16_t cb = 0;
  FarPtr data{0, 0};
  uint8_t prio = 0;
  ASSERT_EQ(DosReadQueue(hq, &req, &cb, &data, 0, 1, &prio, nullptr), 0);
  EXPECT_EQ(cb, 4);
  // The refused writes must have queued nothing. The 1 after the element code asks not to wait; a
  // waiting read would block here on the empty queue.
  EXPECT_EQ(DosReadQueue(hq, &req, &cb, &data, 0, 1, &prio, nullptr), ERROR_QUE_EMPTY);  // one only
  EXPECT_EQ(DosCloseQueue(hq), 0);
  EXPECT_EQ(DosFreeSeg(sel), 0);
}

}  // namespace
