// asmutasm.cpp - byte scans, translation, compares, shifts, huge addresses and moves.
#include "strutils/asmutasm.h"

#include <cstring>

#include "syslib/sysenv.h"
#include "syslib/sysint.h"

namespace {

// The module's name for its program errors (it has no start-up of its own: ASMUTILS starts
// what it uses).
const ModuleRecord g_self{nullptr, "ASMUTASM", 1};

}  // namespace

uint16_t ShiftLeft(uint16_t value, uint16_t count) {
  return count > 15 ? 0 : static_cast<uint16_t>(value << count);
}

uint16_t ShiftRight(uint16_t value, uint16_t count) {
  return count > 15 ? 0 : static_cast<uint16_t>(value >> count);
}

void TranslateBlock(void* block, uint16_t count, const uint8_t* table) {
  auto* p = static_cast<uint8_t*>(block);
  for (uint16_t i = 0; i < count; ++i) p[i] = table[p[i]];
}

void BytesToHex(const void* source, char* dest, uint16_t count, const char* digits) {
  const auto* s = static_cast<const uint8_t*>(source);
  for (uint16_t i = 0; i < count; ++i) {
    dest[2 * i] = digits[s[i] >> 4];
    dest[2 * i + 1] = digits[s[i] & 0x0F];
  }
}

uint16_t CompareBytes(const void* a, const void* b, uint16_t count) {
  int r = count == 0 ? 0 : std::memcmp(a, b, count);  // memcmp compares unsigned bytes
  return r < 0 ? 0 : r == 0 ? 1 : 2;
}

bool ScanForByte(const void* block, uint16_t count, uint8_t value, uint16_t& index) {
  const void* hit = count == 0 ? nullptr : std::memchr(block, value, count);
  if (hit == nullptr) {
    index = count;
    return false;
  }
  index = static_cast<uint16_t>(static_cast<const uint8_t*>(hit) - static_cast<const uint8_t*>(block));
  return true;
}

bool ScanPastByte(const void* block, uint16_t count, uint8_t value, uint16_t& index) {
  const auto* p = static_cast<const uint8_t*>(block);
  uint16_t i = 0;
  while (i < count && p[i] == value) ++i;
  index = i;
  return i < count;
}

void HugeAddress(FarPtr base, int32_t displacement, FarPtr& result) {
  auto d = static_cast<uint32_t>(displacement);
  uint32_t sum = static_cast<uint32_t>(base.off) + (d & 0xFFFF);
  uint16_t segments = static_cast<uint16_t>((d >> 16) + (sum >> 16));
  result.sel = static_cast<uint16_t>(base.sel + ShiftLeft(segments, SysInfo.hugeShift));
  result.off = static_cast<uint16_t>(sum);
}

void HugeAdvance(FarPtr& address, int32_t increment) { HugeAddress(address, increment, address); }

uint32_t MoveHugeChunk(uint16_t sourceOff, uint16_t destOff, uint32_t remaining) {
  uint32_t chunk;
  if (sourceOff > destOff) chunk = SEGMENT_SIZE - sourceOff;
  else chunk = destOff == 0 ? SEGMENT_SIZE / 2 : SEGMENT_SIZE - destOff;
  return remaining < chunk ? remaining : chunk;
}

uint32_t MoveHugeChunkBefore(uint16_t sourceOff, uint16_t destOff, uint32_t done) {
  // The forward chunks end where either offset wraps to 0, and, when both offsets are equal,
  // also half-way through each segment once both have been 0 together.
  if (done == 0) return 0;
  uint64_t last = done - 1;  // the chunk holds this byte
  uint64_t start = 0;
  auto wrapAtOrBefore = [&](uint64_t off, uint64_t half) -> uint64_t {
    // The largest i <= last with (off + i) mod SEGMENT_SIZE == half, or 0 when there is none.
    uint64_t into = (off + last + SEGMENT_SIZE - half) % SEGMENT_SIZE;
    return into <= last ? last - into : 0;
  };
  uint64_t s = wrapAtOrBefore(sourceOff, 0);
  uint64_t d = wrapAtOrBefore(destOff, 0);
  start = s > d ? s : d;
  if (sourceOff == destOff) {
    uint64_t h = wrapAtOrBefore(sourceOff, SEGMENT_SIZE / 2);
    bool afterBothZero = sourceOff == 0 || h > SEGMENT_SIZE - sourceOff;
    if (afterBothZero && h > start) start = h;
  }
  return static_cast<uint32_t>(done - start);
}

void MoveHuge(FarPtr source, int32_t sourceDisp, FarPtr dest, int32_t destDisp, int32_t count) {
  if (count <= 0) return;
  FarPtr s, d;
  HugeAddress(source, sourceDisp, s);
  HugeAddress(dest, destDisp, d);
  auto total = static_cast<uint32_t>(count);
  // Both blocks must hold the whole count; the segments of a huge block follow each other
  // in memory, so each range is one run.
  auto* from = static_cast<const uint8_t*>(PlatResolveRange(s, total));
  auto* to = static_cast<uint8_t*>(PlatResolveRange(d, total));
  if (from == nullptr || to == nullptr) ModuleError(g_self, 2);
  if (to > from && to < from + total) {
    // The destination overlaps the source from above: the chunks go last one first, so
    // every byte is read before it is overwritten.
    uint32_t done = total;
    while (done > 0) {
      uint32_t chunk = MoveHugeChunkBefore(s.off, d.off, done);
      done -= chunk;
      std::memmove(to + done, from + done, chunk);
    }
    return;
  }
  uint32_t done = 0;
  while (done < total) {
    uint32_t chunk = MoveHugeChunk(static_cast<uint16_t>(s.off + done),
                                   static_cast<uint16_t>(d.off + done), total - done);
    std::memmove(to + done, from + done, chunk);
    done += chunk;
  }
}

int32_t CallProc1(int32_t (*proc)(uint16_t), uint16_t a) { return proc(a); }

int32_t CallProc2(int32_t (*proc)(uint16_t, uint16_t), uint16_t a, uint16_t b) {
  return proc(a, b);
}

FarPtr PointerValue(const FarPtr* variable, uint16_t word) {
  if (word != 0 || variable == nullptr || variable->sel == 0) ModuleError(g_self, 1);
  return *variable;
}
