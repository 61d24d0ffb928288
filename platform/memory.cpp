// Segments: a table of blocks named by selectors, so that (selector, offset) addresses work
// as the library expects. Selector = index << PLAT_HUGE_SHIFT | 7, so the members of a huge
// block, which take consecutive indices, are spaced by the huge increment.
#include <sys/sysinfo.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/faults.h"
#include "platform/internal.h"

namespace {

constexpr unsigned kMaxSegs = 8192;  // every 16-bit selector has a slot

struct Seg {
  char* base;
  uint32_t size;
  uint16_t members;  // huge block: number of segments, counted on the first one
  uint16_t maxMembers;
  bool used;
  bool owned;    // memory belongs to the table (freed with the segment)
  bool member;   // a later segment of a huge block (freed with the first one)
  uint16_t head;  // index of the huge block's first segment (its own index otherwise)
};

Seg g_segs[kMaxSegs];
unsigned g_next = 1;  // index 0 stays unused: selector 0 is the null selector
std::mutex g_lock;

uint16_t SelOf(unsigned index) { return static_cast<uint16_t>(index << PLAT_HUGE_SHIFT | 7); }

Seg* Find(uint16_t sel) {
  if ((sel & 7) != 7) return nullptr;
  unsigned index = sel >> PLAT_HUGE_SHIFT;
  if (index == 0 || index >= kMaxSegs || !g_segs[index].used) return nullptr;
  return &g_segs[index];
}

// First index of a run of n free slots, or 0.
unsigned FindFree(unsigned n) {
  for (int pass = 0; pass < 2; ++pass) {
    unsigned start = pass == 0 ? g_next : 1;
    unsigned run = 0;
    for (unsigned i = start; i < kMaxSegs; ++i) {
      run = g_segs[i].used ? 0 : run + 1;
      if (run == n) {
        g_next = i + 1;
        return i + 1 - n;
      }
    }
  }
  return 0;
}

char* NewBlock(uint32_t bytes) { return static_cast<char*>(std::calloc(bytes == 0 ? 1 : bytes, 1)); }

uint32_t HugeBytes(uint16_t segments, uint16_t partial) {
  return static_cast<uint32_t>(segments) * SEGMENT_SIZE + partial;
}

// Slots first .. first + reserve - 1: the block's segments, then slots kept for growth
// (taken, not yet addressable).
void LayOutHuge(unsigned first, char* base, uint16_t segments, uint16_t partial,
                uint16_t reserve) {
  uint16_t count = static_cast<uint16_t>(segments + (partial != 0 ? 1 : 0));
  if (count == 0) count = 1;
  for (unsigned k = count; k < reserve; ++k)
    g_segs[first + k] = Seg{nullptr, 0, 0, 0, true, false, true, static_cast<uint16_t>(first)};
  for (unsigned k = 0; k < count; ++k) {
    Seg& s = g_segs[first + k];
    s.used = true;
    s.owned = k == 0;
    s.member = k != 0;
    s.base = base + k * SEGMENT_SIZE;
    s.size = k < segments ? SEGMENT_SIZE : partial;
    s.members = k == 0 ? count : 0;
    s.maxMembers = k == 0 ? reserve : 0;
    s.head = static_cast<uint16_t>(first);
  }
}

}  // namespace

namespace plat {

uint16_t SegNew(void* base, uint32_t size, bool owned) {
  std::lock_guard<std::mutex> hold(g_lock);
  unsigned i = FindFree(1);
  if (i == 0) return 0;
  g_segs[i] = Seg{static_cast<char*>(base), size, 1, 1, true, owned, false, static_cast<uint16_t>(i)};
  return SelOf(i);
}

}  // namespace plat

void* PlatResolve(FarPtr p) {
  if (p.sel != 0 && p.sel == plat::GlobalInfoSel()) plat::RefreshGlobalInfo();
  std::lock_guard<std::mutex> hold(g_lock);
  Seg* s = Find(p.sel);
  if (s == nullptr || (p.off >= s->size && !(p.off == 0 && s->size == 0))) return nullptr;
  return s->base + p.off;
}

void* PlatResolve(FarPtr p, uint32_t* remaining) {
  if (p.sel != 0 && p.sel == plat::GlobalInfoSel()) plat::RefreshGlobalInfo();
  std::lock_guard<std::mutex> hold(g_lock);
  Seg* s = Find(p.sel);
  if (s == nullptr || s->base == nullptr || p.off >= s->size) return nullptr;
  // The segments of a huge block lie one after the other in one run of memory, so the
  // bytes that remain run to the end of the last of them.
  const Seg& head = g_segs[s->head];
  unsigned index = p.sel >> PLAT_HUGE_SHIFT;
  unsigned last = s->head + (head.members == 0 ? 1u : head.members) - 1u;
  uint32_t before = (index - s->head) * SEGMENT_SIZE + p.off;
  uint32_t total = (last - s->head) * SEGMENT_SIZE + g_segs[last].size;
  *remaining = total - before;
  return s->base + p.off;
}

void* PlatResolveRange(FarPtr p, uint32_t count) {
  uint32_t remaining = 0;
  void* at = PlatResolve(p, &remaining);
  return at != nullptr && count <= remaining ? at : nullptr;
}

uint16_t DosAllocSeg(uint16_t size, uint16_t* sel, uint16_t /*flags*/) {
  FAULT_POINT("DosAllocSeg");
  uint32_t bytes = size == 0 ? SEGMENT_SIZE : size;
  char* block = NewBlock(bytes);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  uint16_t s = plat::SegNew(block, bytes, true);
  if (s == 0) {
    std::free(block);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *sel = s;
  return 0;
}

uint16_t PlatAliasSeg(const void* p, uint32_t size, uint16_t* sel) {
  FAULT_POINT("PlatAliasSeg");
  if (size == 0 || size > SEGMENT_SIZE) return ERROR_INVALID_PARAMETER;
  uint16_t s = plat::SegNew(const_cast<void*>(p), size, false);
  if (s == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *sel = s;
  return 0;
}

uint16_t DosReallocSeg(uint16_t size, uint16_t sel) {
  std::lock_guard<std::mutex> hold(g_lock);
  Seg* s = Find(sel);
  if (s == nullptr || s->member || s->members != 1 || !s->owned) return ERROR_ACCESS_DENIED;
  uint32_t bytes = size == 0 ? SEGMENT_SIZE : size;
  char* block = static_cast<char*>(std::realloc(s->base, bytes));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (bytes > s->size) std::memset(block + s->size, 0, bytes - s->size);
  s->base = block;
  s->size = bytes;
  return 0;
}

uint16_t DosFreeSeg(uint16_t sel) {
  FAULT_POINT("DosFreeSeg");
  std::lock_guard<std::mutex> hold(g_lock);
  Seg* s = Find(sel);
  if (s == nullptr || s->member) return ERROR_ACCESS_DENIED;
  unsigned first = sel >> PLAT_HUGE_SHIFT;
  if (s->owned) std::free(s->base);
  unsigned count = s->maxMembers > s->members ? s->maxMembers : s->members;
  if (count == 0) count = 1;
  for (unsigned k = 0; k < count; ++k) g_segs[first + k] = Seg{};
  return 0;
}

uint16_t DosAllocHuge(uint16_t segments, uint16_t partial, uint16_t* sel, uint16_t maxSegs,
                      uint16_t /*flags*/) {
  uint16_t count = static_cast<uint16_t>(segments + (partial != 0 ? 1 : 0));
  if (count == 0) return ERROR_INVALID_PARAMETER;
  uint16_t reserve = maxSegs > count ? maxSegs : count;
  std::lock_guard<std::mutex> hold(g_lock);
  // Reserve the slots a later reallocation may grow into, so the selectors stay in a row.
  unsigned first = FindFree(reserve);
  if (first == 0) return ERROR_NOT_ENOUGH_MEMORY;
  char* block = NewBlock(HugeBytes(segments, partial));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  LayOutHuge(first, block, segments, partial, reserve);
  *sel = SelOf(first);
  return 0;
}

uint16_t DosReallocHuge(uint16_t segments, uint16_t partial, uint16_t sel) {
  std::lock_guard<std::mutex> hold(g_lock);
  Seg* s = Find(sel);
  if (s == nullptr || s->member || !s->owned) return ERROR_ACCESS_DENIED;
  uint16_t count = static_cast<uint16_t>(segments + (partial != 0 ? 1 : 0));
  if (count == 0 || count > s->maxMembers) return ERROR_INVALID_PARAMETER;
  uint32_t oldBytes = HugeBytes(static_cast<uint16_t>(s->members - 1), 0) +
                      g_segs[(sel >> PLAT_HUGE_SHIFT) + s->members - 1].size;
  uint32_t bytes = HugeBytes(segments, partial);
  char* block = static_cast<char*>(std::realloc(s->base, bytes));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (bytes > oldBytes) std::memset(block + oldBytes, 0, bytes - oldBytes);
  unsigned first = sel >> PLAT_HUGE_SHIFT;
  uint16_t reserve = s->maxMembers;
  LayOutHuge(first, block, segments, partial, reserve);
  return 0;
}

uint16_t DosMemAvail(uint32_t* bytes) {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return plat::LastError();
  unsigned long long avail = static_cast<unsigned long long>(info.freeram) * info.mem_unit;
  *bytes = avail > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(avail);
  return 0;
}
