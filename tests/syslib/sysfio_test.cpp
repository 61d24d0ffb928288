// File I/O against real files, pipes and devices.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "syslib/sysfio.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"
#include "tests/support/harness.h"
#include "tests/support/lstr.h"

namespace {

using kt::T;

// Read calls this process has made so far, less those of the asking itself.
long RawReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  // The file holds pairs of a name with its colon and a number, so one key and one value are taken
  // per round; -1 means the entry was not found.
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}
long ReadCalls() {
  // Reading the counter costs read calls itself. Two readings in a row differ by exactly that
  // cost, which is measured once, on the first call.
  static long own = [] {
    long a = RawReadCalls();
    return RawReadCalls() - a;
  }();
  static long asked = 0;
  // Takes off the cost of every reading made through this function so far. The two measuring
  // readings are not counted in asked, so the result carries a constant offset: only the
  // difference between two calls means anything.
  return RawReadCalls() - own * ++asked;
}

struct Files : ::testing::Test {
  kt::TempDir dir;
  std::string Data(size_t n) {
    std::string s(n, '\0');
    // The term i * 31 alone would repeat every 256 bytes; i / 256 shifts each such block by one,
    // so byte 0 is 0 and byte 256 is 1. Data put down 32768 bytes off therefore differs; the
    // pattern comes round again after 65536 bytes.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 256);
    return s;
  }
};

TEST_F(Files, OpenModesAndMissingFiles) {
  std::string name = dir.File("a.dat", "abc");
  uint16_t h = 0, rc = 1;
  FioOpen(T(name), 3, h, rc);
  EXPECT_EQ(rc, RC_BAD_OPEN_MODE);
  FioOpen(T(dir.path + "/missing"), 0, h, rc);
  EXPECT_EQ(rc, 2);
  // A missing directory gives the same code 2 as a missing file, not 3.
  FioOpen(T(dir.path + "/nodir/missing"), 0, h, rc);
  EXPECT_EQ(rc, 2);
  // Mode 1 opens an existing file only; it does not create one.
  FioOpen(T(dir.path + "/missing"), 1, h, rc);
  EXPECT_EQ(rc, 2);
  FioOpen(T(name), 0, h, rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(fcntl(h, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // never inherited
  EXPECT_EQ(fcntl(h, F_GETFL) & O_ACCMODE, O_RDONLY);      // reading only
  uint16_t got = 99;
  FioRead(h, FarPtr{0, 0}, 0, got, rc);  // nothing to read needs no memory
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, 0);
  FioClose(h, rc);
  EXPECT_EQ(rc, 0);
  // h still holds the old number, and nothing has been opened since that could have reused it.
  FioClose(h, rc);
  EXPECT_EQ(rc, 6);
  FioOpen(T(name), 2, h, rc);  // replaces
  ASSERT_EQ(rc, 0);
  int32_t size = -1;
  FioGetSize(h, size, rc);
  EXPECT_EQ(size, 0);
  FioClose(h, rc);
}

TEST_F(Files, SharingModesConflict) {
  std::string name = dir.File("shared.dat", "abc");
  uint16_t a = 0, b = 0, rc = 1;
  FioOpen(T(name), 0, a, rc);
  ASSERT_EQ(rc, 0);
  FioOpen(T(name), 0, b, rc);  // two readers that deny writers agree
  ASSERT_EQ(rc, 0);
  FioClose(b, rc);
  FioOpen(T(name), 1, b, rc);  // an updater denies everybody
  EXPECT_EQ(rc, 32);
  // The reader has to go first: while it is open, mode 1 is refused. The second half then checks
  // the conflict in the opposite order, updater first.
  FioClose(a, rc);
  FioOpen(T(name), 1, a, rc);
  ASSERT_EQ(rc, 0);
  FioOpen(T(name), 0, b, rc);
  EXPECT_EQ(rc, 32);
  FioClose(a, rc);
}

TEST_F(Files, ReadLongChunksOverSegments) {
  std::string data = Data(100000);
  std::string name = dir.File("big.dat", data);
  uint16_t sel = 0, rc = 1, h = 0;
  MemAllocHuge(200000, 4, sel, rc);
  ASSERT_EQ(rc, 0);
  FioOpen(T(name), 0, h, rc);
  ASSERT_EQ(rc, 0);
  long before = ReadCalls();
  int32_t got = 0;
  FioReadLong(h, FarPtr{sel, 0}, 100000, got, rc);
  long calls = ReadCalls() - before;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, 100000);
  EXPECT_EQ(calls, 4);  // 32768, 32768, 32768 and 1696
  auto* first = static_cast<const char*>(PlatResolve(FarPtr{sel, 0}));
  // The 100000 bytes cross a 64 KiB segment boundary and are compared through one pointer, which
  // relies on the block's segments lying one after another in memory.
  EXPECT_EQ(std::string(first, 100000), data);
  FioClose(h, rc);

  std::string half = dir.File("half.dat", Data(50000));
  FioOpen(T(half), 0, h, rc);
  before = ReadCalls();
  FioReadLong(h, FarPtr{sel, 0}, 100000, got, rc);
  // The short second chunk already ends the loop, so no third call is spent on finding the end of
  // the file.
  EXPECT_EQ(ReadCalls() - before, 2);  // 32768, then 17232 of 32768: the end of the file
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, 50000);
  FioClose(h, rc);

  // From offset 0xF000 the first chunk runs to the segment end, the next starts at offset 0.
  FioOpen(T(name), 0, h, rc);
  before = ReadCalls();
  FioReadLong(h, FarPtr{sel, 0xF000}, 10000, got, rc);
  // Offset 0xF000 is 61440, which leaves 4096 bytes in the segment; the second call reads the
  // other 5904.
  EXPECT_EQ(ReadCalls() - before, 2);
  EXPECT_EQ(got, 10000);
  auto* at = static_cast<const char*>(PlatResolve(FarPtr{sel, 0xF000}));
  EXPECT_EQ(std::string(at, 10000), data.substr(0, 10000));
  FioClose(h, rc);
  MemFreeHuge(sel);
}

TEST_F(Files, WriteLongAndPositions) {
  std::string data = Data(70000);
  uint16_t sel = 0, rc = 1, h = 0;
  MemAllocHuge(70000, 2, sel, rc);
  ASSERT_EQ(rc, 0);
  std::memcpy(PlatResolve(FarPtr{sel, 0}), data.data(), data.size());
  std::string name = dir.path + "/out.dat";
  FioOpen(T(name), 2, h, rc);
  ASSERT_EQ(rc, 0);
  FioWriteLong(h, FarPtr{sel, 0}, 70000, rc);
  EXPECT_EQ(rc, 0);
  FioSetPos(h, 1234, rc);
  EXPECT_EQ(rc, 0);
  int32_t pos = 0, size = 0;
  FioGetSize(h, size, rc);
  EXPECT_EQ(size, 70000);
  FioGetPos(h, pos, rc);
  EXPECT_EQ(pos, 1234);  // the size query leaves the position alone
  FioWrite(h, FarPtr{sel, 0}, 0, rc);
  EXPECT_EQ(rc, 0);
  FioSetSize(h, 100, rc);
  EXPECT_EQ(rc, 0);
  FioFlush(h, rc);
  EXPECT_EQ(rc, 0);
  FioClose(h, rc);
  // Reads the file back by ordinary streams after the close, independently of the Fio calls.
  std::ifstream in(name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), data.substr(0, 100));
  MemFreeHuge(sel);
}

// A write or size change that meets the file-size limit, in a process of its own.
int UnderSizeLimit(const std::string& name, bool setSize) {
  // The limit holds for a whole process, so it is set in a child and the test program itself stays
  // unlimited.
  pid_t pid = fork();
  if (pid == 0) {
    // By default this signal would kill the child at the limit; ignored, it lets the system call
    // return and FioWrite or FioSetSize report a code.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{50, 50};
    setrlimit(RLIMIT_FSIZE, &lim);
    uint16_t h = 0, rc = 0, sel = 0;
    FioOpen(T(name), 2, h, rc);
    if (rc != 0) _exit(1);
    if (setSize) {
      FioSetSize(h, 1000, rc);
    } else {
      MemAllocSeg(100, sel, rc);
      // The limit of 50 leaves room for only half of the 100 bytes, so this is a write that comes
      // up short rather than one that fails from the start.
      FioWrite(h, FarPtr{sel, 0}, 100, rc);
    }
    // An exit status carries only 8 bits, so the return codes are mapped to small numbers; 2
    // stands for any other result and 1 for a failed open. _exit skips the exit handlers and
    // buffers inherited from the test program.
    _exit(rc == RC_WRITE_DISK_FULL ? 14 : rc == RC_SIZE_DISK_FULL ? 13 : 2);
  }
  int st = 0;
  if (!kt::WaitChild(pid, st)) return -2;
  // -1 means the child was ended by a signal, -2 that waiting for it failed.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(Files, ShortWriteAndFullDisk) {
  EXPECT_EQ(UnderSizeLimit(dir.path + "/limited", false), 14);
  EXPECT_EQ(UnderSizeLimit(dir.path + "/sized", true), 13);
  int fd = open("/dev/full", O_WRONLY);
  uint16_t sel = 0, rc = 0;
  MemAllocSeg(10, sel, rc);
  // A handle is the system's descriptor number, so one from a plain open can be passed in. Every
  // write to /dev/full fails for lack of space.
  FioWrite(static_cast<uint16_t>(fd), FarPtr{sel, 0}, 10, rc);
  EXPECT_EQ(rc, RC_WRITE_DISK_FULL);  // a full disk is the write error its text names
  MemFreeSeg(sel);
  close(fd);
}

TEST_F(Files, HandleTypes) {
  std::string name = dir.File("t.dat", "x");
  uint16_t h = 0, rc = 1, kind = 9;
  // Starts as true so that the false expected below must come from the call.
  bool remote = true;
  FioOpen(T(name), 0, h, rc);
  FioHandleType(h, kind, remote, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(kind, 0);
  EXPECT_FALSE(remote);
  FioClose(h, rc);
  int null = open("/dev/null", O_RDONLY);
  FioHandleType(static_cast<uint16_t>(null), kind, remote, rc);
  EXPECT_EQ(kind, 1);
  close(null);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  FioHandleType(static_cast<uint16_t>(p[0]), kind, remote, rc);
  // The kinds checked are 0 for a disk file, 1 for a character device and 2 for a pipe.
  EXPECT_EQ(kind, 2);
  close(p[0]);
  close(p[1]);
  FioHandleType(999, kind, remote, rc);
  EXPECT_EQ(rc, 6);
}

TEST_F(Files, CopyTimesTakesTheWriteTime) {
  std::string src = dir.File("src.dat", "s");
  std::string dst = dir.File("dst.dat", "d");
  timespec times[2] = {{946729800, 0}, {946729800, 0}};  // 2000-01-01 12:30 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  uint16_t a = 0, b = 0, rc = 1;
  FioOpen(T(src), 0, a, rc);
  // Mode 1 keeps the existing target; mode 2 would empty it.
  FioOpen(T(dst), 1, b, rc);
  FioCopyTimes(a, b, rc);
  EXPECT_EQ(rc, 0);
  FioClose(a, rc);
  FioClose(b, rc);
  struct stat st;
  // Looked up after both handles are closed, so the copied times must also survive the close.
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 946729800);
  EXPECT_EQ(st.st_atime, 946729800);
}

// A device that keeps its position at 0 whatever is asked: the position that comes back
// differs from the one asked for.
TEST(Positions, ASeekThatEndsElsewhereIs3011) {
  uint16_t h = 0, rc = 99;
  FioOpen("/dev/null", 0, h, rc);
  ASSERT_EQ(rc, 0);
  FioSetPos(h, 100, rc);
  EXPECT_EQ(rc, 3011);
  // Position 0 is where the device stays, so the answer matches the request and the same call
  // succeeds.
  FioSetPos(h, 0, rc);
  EXPECT_EQ(rc, 0);
  FioClose(h, rc);
}

}  // namespace
