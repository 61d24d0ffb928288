// Byte scans, shifts, huge addresses and calls through procedure addresses.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strutils/asmutasm.h"
#include "syslib/sysmem.h"
#include "tests/support/harness.h"

namespace {

// The count is not reduced modulo 16 as an 80286 or later reduces it modulo 32: 15 still carries
// bit 0 to the top bit, and 16 leaves nothing in either direction.
TEST(Shifts, CountsAbove15GiveZero) {
  EXPECT_EQ(ShiftLeft(1, 3), 8);
  EXPECT_EQ(ShiftLeft(1, 15), 0x8000);
  EXPECT_EQ(ShiftLeft(1, 16), 0);
  EXPECT_EQ(ShiftRight(0x8000, 15), 1);
  EXPECT_EQ(ShiftRight(0xFFFF, 16), 0);
}

TEST(Bytes, ScanCompareTranslateHex) {
  const char block[] = {'a', 'b', '\0', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  uint16_t index = 99;
  // The index is a zero-based offset. A miss sets it to the block length, 10 here and 0 for an
  // empty block, so the returned flag alone tells a hit from a miss.
  EXPECT_TRUE(ScanForByte(block, 10, 0, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(ScanForByte(block, 10, 'z', index));
  EXPECT_EQ(index, 10);
  EXPECT_FALSE(ScanForByte(block, 0, 'a', index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(ScanPastByte("   x", 4, ' ', index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(ScanPastByte("   ", 3, ' ', index));
  EXPECT_EQ(index, 3);

  // The result is 0 for less, 1 for equal and 2 for greater, so equality is not 0 as with memcmp.
  // Zero bytes compare equal, and bytes compare unsigned: 0x80 is above 0x7F.
  EXPECT_EQ(CompareBytes("ab", "ac", 2), 0);
  EXPECT_EQ(CompareBytes("ac", "ab", 2), 2);
  EXPECT_EQ(CompareBytes("ab", "ab", 2), 1);
  EXPECT_EQ(CompareBytes("ab", "xy", 0), 1);
  EXPECT_EQ(CompareBytes("\x80", "\x7F", 1), 2);

  const uint8_t bytes[] = {0x0F, 0xA0};
  char hex[4];
  // Two digits per byte and no terminator: 2 bytes fill the 4 characters of hex exactly.
  BytesToHex(bytes, hex, 2, "0123456789ABCDEF");
  EXPECT_EQ(std::string(hex, 4), "0FA0");

  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  uint8_t data[] = {0, 1, 0x81, 255};
  TranslateBlock(data, 4, table);  // a code above 0x7F is looked up as itself
  EXPECT_EQ(data[0], 255);
  EXPECT_EQ(data[1], 254);
  EXPECT_EQ(data[2], 0x7E);
  EXPECT_EQ(data[3], 0);
  TranslateBlock(data, 0, table);
  EXPECT_EQ(data[0], 255);
}

TEST(HugeAddresses, AdvanceAcrossASegmentEndAndBack) {
  FarPtr a{0x0107, 0xFFF0};
  // One 64 KiB step is 8 in the selector: 0xFFF0 + 0x20 is 0x10010, so the selector goes from
  // 0x0107 to 0x010F and the offset to 0x0010.
  HugeAdvance(a, 0x20);
  EXPECT_EQ(a.sel, 0x010F);
  EXPECT_EQ(a.off, 0x0010);
  HugeAdvance(a, -0x20);
  EXPECT_EQ(a.sel, 0x0107);
  EXPECT_EQ(a.off, 0xFFF0);
  FarPtr r{0, 0};
  HugeAddress(FarPtr{0x0107, 0}, 3 * 65536 + 5, r);
  EXPECT_EQ(r.sel, 0x0107 + 24);
  EXPECT_EQ(r.off, 5);
  // 0x10 - 0x20 is below zero, so the address borrows one step: selector less 8, offset 0xFFF0.
  HugeAddress(FarPtr{0x0107, 0x10}, -0x20, r);
  EXPECT_EQ(r.sel, 0x0107 - 8);
  EXPECT_EQ(r.off, 0xFFF0);
}

TEST(MoveHuge, ChunksNeverCrossASegmentEnd) {
  // Both offsets 0: 32768 at a time; then up to the end of whichever segment ends first.
  std::vector<uint32_t> chunks;
  uint16_t s = 0, d = 0;
  uint32_t left = 150000;
  while (left > 0) {
    uint32_t c = MoveHugeChunk(s, d, left);
    chunks.push_back(c);
    // The 16-bit offsets wrap to 0 at a segment end, as they do at the start of the next segment.
    s = static_cast<uint16_t>(s + c);
    d = static_cast<uint16_t>(d + c);
    left -= c;
  }
  EXPECT_EQ(chunks, (std::vector<uint32_t>{32768, 32768, 32768, 32768, 18928}));
  // 32768 is no general limit: the larger offset decides, on either side, and leaves 65280 bytes
  // here.
  EXPECT_EQ(MoveHugeChunk(0x100, 0x10, 1000000), 65536u - 0x100);
  EXPECT_EQ(MoveHugeChunk(0x10, 0x100, 1000000), 65536u - 0x100);
  EXPECT_EQ(MoveHugeChunk(0, 0, 5), 5u);
}

TEST(MoveHuge, CopiesMoreThan64KiBBetweenHugeBlocks) {
  uint16_t src = 0, dst = 0, rc = 0;
  MemAllocHuge(200000, 4, src, rc);
  ASSERT_EQ(rc, 0);
  MemAllocHuge(200000, 4, dst, rc);
  ASSERT_EQ(rc, 0);
  auto* from = static_cast<uint8_t*>(PlatResolve(FarPtr{src, 0}));
  // i * 13 alone repeats every 256 bytes, so the segment number is added to make a chunk taken
  // from the wrong segment show.
  for (int i = 0; i < 200000; ++i) from[i] = static_cast<uint8_t>(i * 13 + i / 65536);
  MoveHuge(FarPtr{src, 0}, 10, FarPtr{dst, 0}, 65000, 130001);
  auto* to = static_cast<uint8_t*>(PlatResolve(FarPtr{dst, 0}));
  EXPECT_EQ(std::memcmp(to + 65000, from + 10, 130001), 0);
  // The bytes just before and after the target range must still hold the zeros of the new block.
  EXPECT_EQ(to[64999], 0);
  EXPECT_EQ(to[65000 + 130001], 0);
  MoveHuge(FarPtr{src, 0}, 0, FarPtr{dst, 0}, 0, 0);   // nothing
  MoveHuge(FarPtr{src, 0}, 0, FarPtr{dst, 0}, 0, -5);  // nothing
  EXPECT_EQ(to[0], 0);
  MemFreeHuge(src);
  MemFreeHuge(dst);
}

int32_t Twice(uint16_t a) { return a * 2; }
int32_t Sum(uint16_t a, uint16_t b) { return a + b; }
int Remember(int a, const char* b) { return a + static_cast<int>(std::strlen(b)); }
int Forwarder(int a, const char* b) { return ForwardCall(Remember, a, b); }

TEST(Calls, ThroughProcedureAddresses) {
  EXPECT_EQ(CallProc1(Twice, 21), 42);
  // The sum needs the 32-bit result: 70000 does not fit in the 16 bits of the arguments.
  EXPECT_EQ(CallProc2(Sum, 40000, 30000), 70000);
  EXPECT_EQ(Forwarder(1, "abc"), 4);
}

TEST(PointerValue, GivesThePointerOrEndsTheProgram) {
  FarPtr p{0x1F, 0x20};
  FarPtr v = PointerValue(&p, 0);
  EXPECT_EQ(v.sel, 0x1F);
  EXPECT_EQ(v.off, 0x20);
  // Selector 0 is refused, and so is selector 15 with a second argument of 1. Each runs in the
  // harness process because the refusal ends the program.
  for (auto args : {std::vector<std::string>{"0", "0"}, std::vector<std::string>{"15", "1"}}) {
    kt::Result r = kt::Harness({"pointervalue", args[0], args[1]});
    EXPECT_EQ(r.code, 126);
    EXPECT_EQ(r.out, "\nProgram error 1 in module ASMUTASM\n");
  }
  EXPECT_EQ(kt::Harness({"pointervalue", "15", "0"}).out, "ok\n");
}

}  // namespace
