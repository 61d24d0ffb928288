// MoveHuge over overlapping blocks and at the ends of its blocks.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strutils/asmutasm.h"
#include "syslib/sysmem.h"

namespace {

struct Huge {
  uint16_t sel = 0;
  uint8_t* bytes = nullptr;
  explicit Huge(int32_t size) {
    uint16_t rc = 1;
    MemAllocHuge(size, 4, sel, rc);
    EXPECT_EQ(rc, 0);
    bytes = static_cast<uint8_t*>(PlatResolve(FarPtr{sel, 0}));
  }
  ~Huge() { MemFreeHuge(sel); }
};

TEST(MoveHugeOverlap, EightBytesOneUpAndOneDown) {
  Huge h(16);
  std::memcpy(h.bytes, "abcdefgh", 8);
  MoveHuge(FarPtr{h.sel, 0}, 0, FarPtr{h.sel, 0}, 1, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.bytes), 8), "aabcdefg");
  std::memcpy(h.bytes, "abcdefgh", 8);
  MoveHuge(FarPtr{h.sel, 0}, 1, FarPtr{h.sel, 0}, 0, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.bytes), 8), "bcdefghh");
}

// Over several segments, both ways and at distances below, at and above a chunk: the result
// is that of memmove on the same bytes.
TEST(MoveHugeOverlap, AcrossSegmentsEqualsAPlainMove) {
  const int32_t size = 4 * 65536;
  Huge h(size);
  std::vector<uint8_t> model(static_cast<size_t>(size));
  struct Row {
    int32_t from, to, count;
  } rows[] = {{0, 1, 200000},         {1, 0, 200000},         {10, 65000, 130001},
              {65000, 10, 130001},    {0, 32768, 150000},     {32768, 0, 150000},
              {100, 100 + 65536, 120000}, {40000, 40001, 100000}, {5, 70000, 190000},
              {70000, 5, 190000}};
  for (const Row& r : rows) {
    for (int32_t i = 0; i < size; ++i) h.bytes[i] = model[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 251);
    std::memmove(model.data() + r.to, model.data() + r.from, static_cast<size_t>(r.count));
    MoveHuge(FarPtr{h.sel, 0}, r.from, FarPtr{h.sel, 0}, r.to, r.count);
    EXPECT_EQ(std::memcmp(h.bytes, model.data(), model.size()), 0) << r.from << " -> " << r.to;
  }
}

// The backward walk meets the chunks of the forward walk, in reverse.
TEST(MoveHugeOverlap, BackwardChunksAreTheForwardOnes) {
  struct Row {
    uint16_t s, d;
    uint32_t count;
  } rows[] = {{0, 0, 200000},   {0, 1, 200000},      {1, 0, 200000},       {40000, 40000, 300000},
              {10000, 10000, 300000}, {0x100, 0x10, 1000000}, {0xFFFF, 0, 70000}, {0, 0xFFFF, 70000},
              {123, 45678, 5},  {32768, 32768, 65536}, {0, 0, 32768},       {0, 0, 1}};
  for (const Row& r : rows) {
    std::vector<uint32_t> forward, backward;
    uint32_t done = 0;
    while (done < r.count) {
      uint32_t c = MoveHugeChunk(static_cast<uint16_t>(r.s + done), static_cast<uint16_t>(r.d + done), r.count - done);
      forward.push_back(c);
      done += c;
    }
    while (done > 0) {
      uint32_t c = MoveHugeChunkBefore(r.s, r.d, done);
      ASSERT_GT(c, 0u);
      ASSERT_LE(c, done);
      backward.insert(backward.begin(), c);
      done -= c;
    }
    EXPECT_EQ(backward, forward) << r.s << " " << r.d << " " << r.count;
  }
}

// Runs fn in a child with its standard output in a pipe: what it wrote and its exit code.
std::pair<int, std::string> InChild(const std::function<void()>& fn) {
  int p[2];
  if (pipe(p) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    fn();
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(MoveHugeBounds, ACountPastEitherBlockEndsTheProgramAndMovesNothing) {
  Huge a(100), b(70000);
  std::memset(a.bytes, 'A', 100);
  std::memset(b.bytes, 'B', 70000);
  struct Row {
    FarPtr src;
    int32_t sd;
    FarPtr dst;
    int32_t dd, count;
  } rows[] = {{FarPtr{a.sel, 0}, 0, FarPtr{b.sel, 0}, 0, 101},
              {FarPtr{b.sel, 0}, 0, FarPtr{a.sel, 0}, 0, 101},
              {FarPtr{b.sel, 0}, 0, FarPtr{a.sel, 0}, 50, 51},
              {FarPtr{b.sel, 0}, 1, FarPtr{b.sel, 0}, 0, 70000},
              {FarPtr{b.sel, 0}, 65536, FarPtr{a.sel, 0}, 0, 4465}};
  for (const Row& r : rows) {
    auto [code, out] = InChild([&] { MoveHuge(r.src, r.sd, r.dst, r.dd, r.count); });
    EXPECT_EQ(code, 126);
    EXPECT_EQ(out, "\nProgram error 2 in module ASMUTASM\n");
    MoveHuge(FarPtr{0, 0}, 0, FarPtr{0, 0}, 0, 0);  // count 0: nothing at all, not even a check
  }
  // A destination that the child and we share: the refused move wrote none of it.
  void* shared = mmap(nullptr, 200, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* s = static_cast<char*>(shared);
  std::memset(s, 'S', 200);
  uint16_t alias = 0;
  ASSERT_EQ(PlatAliasSeg(s + 50, 100, &alias), 0);
  EXPECT_EQ(InChild([&] { MoveHuge(FarPtr{b.sel, 0}, 0, FarPtr{alias, 0}, 0, 101); }).first, 126);
  EXPECT_EQ(std::string(s, 200), std::string(200, 'S'));
  MoveHuge(FarPtr{b.sel, 0}, 0, FarPtr{alias, 0}, 0, 100);
  EXPECT_EQ(std::string(s, 200), std::string(50, 'S') + std::string(100, 'B') + std::string(50, 'S'));
  DosFreeSeg(alias);
  munmap(shared, 200);
  // The last byte of each block still moves.
  MoveHuge(FarPtr{b.sel, 0}, 69999, FarPtr{a.sel, 0}, 99, 1);
  EXPECT_EQ(a.bytes[99], 'B');
  EXPECT_EQ(a.bytes[98], 'A');
}

}  // namespace
