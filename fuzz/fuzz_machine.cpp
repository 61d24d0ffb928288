// The machine-level routines against plain models: CompareBytes as memcmp, ScanForByte as
// memchr, ScanPastByte as a loop, TranslateBlock and BytesToHex byte by byte, and MoveHuge
// inside one huge block (overlapping either way) as memmove; the backward chunk walk meets
// the forward one.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "strutils/asmutasm.h"
#include "syslib/sysmem.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

uint16_t g_huge = 0;
uint8_t* g_bytes = nullptr;
constexpr int32_t kHugeSize = 3 * 65536 + 1000;

uint32_t Word(Pieces& in) { return static_cast<uint32_t>(in.Byte()) << 8 | in.Byte(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_huge == 0) {
    uint16_t rc = 1;
    MemAllocHuge(kHugeSize, 4, g_huge, rc);
    Check(rc == 0);
    g_bytes = static_cast<uint8_t*>(PlatResolve(FarPtr{g_huge, 0}));
  }
  Pieces in{data, size};
  uint8_t op = in.Byte();
  switch (op % 6) {
    case 0: {
      LText a = in.Take(255), b = in.Rest(255);
      auto n = static_cast<uint16_t>(a.count < b.count ? a.count : b.count);
      std::vector<uint8_t> x(a.chars, a.chars + n), y(b.chars, b.chars + n);  // exact blocks
      int r = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
      Check(CompareBytes(x.data(), y.data(), n) == (r < 0 ? 0 : r == 0 ? 1 : 2));
      break;
    }
    case 1: {
      uint8_t v = in.Byte();
      LText t = in.Rest(4096);
      std::vector<uint8_t> block(t.chars, t.chars + t.count);
      auto n = static_cast<uint16_t>(block.size());
      uint16_t index = 0xBEEF;
      bool found = ScanForByte(block.data(), n, v, index);
      const void* hit = n == 0 ? nullptr : std::memchr(block.data(), v, n);
      Check(found == (hit != nullptr));
      Check(index == (hit != nullptr ? static_cast<const uint8_t*>(hit) - block.data() : n));
      uint16_t past = 0xBEEF;
      bool other = ScanPastByte(block.data(), n, v, past);
      uint16_t i = 0;
      while (i < n && block[i] == v) ++i;
      Check(other == (i < n) && past == i);
      break;
    }
    case 2: {
      uint8_t table[256];
      for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(in.Byte() ^ i);
      LText t = in.Rest(4096);
      std::vector<uint8_t> block(t.chars, t.chars + t.count), model = block;
      TranslateBlock(block.data(), static_cast<uint16_t>(block.size()), table);
      for (uint8_t& c : model) c = table[c];
      Check(block == model);
      std::vector<char> hex(2 * model.size() + 1, '#');
      BytesToHex(model.data(), hex.data(), static_cast<uint16_t>(model.size()), "0123456789ABCDEF");
      for (size_t k = 0; k < model.size(); ++k)
        Check(hex[2 * k] == "0123456789ABCDEF"[model[k] >> 4] && hex[2 * k + 1] == "0123456789ABCDEF"[model[k] & 15]);
      Check(hex.back() == '#');
      break;
    }
    default: {
      // A move inside the huge block: displacements and a count from the input, scaled so
      // that segment ends and overlaps both ways come up often.
      int32_t from = static_cast<int32_t>((Word(in) * 7 + in.Byte()) % kHugeSize);
      int32_t to = static_cast<int32_t>((Word(in) * 7 + in.Byte()) % kHugeSize);
      if (op & 0x40) to = from + static_cast<int8_t>(in.Byte());  // a near overlap
      if (to < 0) to = 0;
      if (to >= kHugeSize) to = kHugeSize - 1;
      int32_t most = kHugeSize - (from > to ? from : to);
      int32_t count = static_cast<int32_t>((Word(in) * 5 + in.Byte()) % static_cast<uint32_t>(most + 1));
      for (int32_t i = 0; i < kHugeSize; i += 4093) g_bytes[i] = static_cast<uint8_t>(i ^ op);
      std::vector<uint8_t> model(g_bytes, g_bytes + kHugeSize);
      std::memmove(model.data() + to, model.data() + from, static_cast<size_t>(count));
      MoveHuge(FarPtr{g_huge, 0}, from, FarPtr{g_huge, 0}, to, count);
      Check(std::memcmp(model.data(), g_bytes, kHugeSize) == 0);
      // The chunks walked back from the end are those walked forward from the start.
      FarPtr s, d;
      HugeAddress(FarPtr{g_huge, 0}, from, s);
      HugeAddress(FarPtr{g_huge, 0}, to, d);
      std::vector<uint32_t> forward;
      uint32_t done = 0, total = static_cast<uint32_t>(count);
      while (done < total) {
        uint32_t c = MoveHugeChunk(static_cast<uint16_t>(s.off + done), static_cast<uint16_t>(d.off + done), total - done);
        Check(c > 0);
        forward.push_back(c);
        done += c;
      }
      for (size_t k = forward.size(); k-- > 0;) {
        Check(MoveHugeChunkBefore(s.off, d.off, done) == forward[k]);
        done -= forward[k];
      }
      Check(done == 0);
      break;
    }
  }
  return 0;
}
