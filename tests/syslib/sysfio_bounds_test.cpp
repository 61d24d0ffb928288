// File I/O at the edges of its buffers and of its 32-bit positions: a count past the end
// of a segment or huge block moves nothing; positions and sizes beyond 2^31 - 1 are refused
// and the position stays where it was.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "syslib/sysfio.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"
#include "tests/support/harness.h"

namespace {

LText T(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }

struct Bounds : ::testing::Test {
  kt::TempDir dir;
  // A 16-byte segment over the middle of a buffer whose other bytes are a known pattern.
  char buffer[64];
  uint16_t sel = 0;
  void SetUp() override {
    std::memset(buffer, 'G', sizeof buffer);
    ASSERT_EQ(PlatAliasSeg(buffer + 16, 16, &sel), 0);
  }
  void TearDown() override { DosFreeSeg(sel); }
  bool GuardsIntact() const {
    for (int i = 0; i < 64; ++i)
      if ((i < 16 || i >= 32) && buffer[i] != 'G') return false;
    return true;
  }
  uint16_t Open(const std::string& name, const std::string& content, uint8_t mode) {
    std::string path = content.empty() && mode == 2 ? dir.path + "/" + name : dir.File(name, content);
    uint16_t h = 0, rc = 1;
    FioOpen(T(path), mode, h, rc);
    EXPECT_EQ(rc, 0);
    return h;
  }
  int32_t Pos(uint16_t h) {
    int32_t p = -1;
    uint16_t rc = 1;
    FioGetPos(h, p, rc);
    return rc == 0 ? p : -1;
  }
};

TEST_F(Bounds, ACountPastTheSegmentMovesNothing) {
  uint16_t h = Open("in.dat", std::string(8192, 'x'), 0);
  struct Row {
    uint16_t off, count;
  } rows[] = {{0, 4096}, {0, 17}, {15, 2}, {16, 1}, {8, 0xFFFF}};
  for (const Row& r : rows) {
    uint16_t got = 0xBEEF, rc = 0;
    FioRead(h, FarPtr{sel, r.off}, r.count, got, rc);
    EXPECT_EQ(rc, 87) << r.off << " " << r.count;
    EXPECT_EQ(got, 0xBEEF);
  }
  EXPECT_TRUE(GuardsIntact());
  EXPECT_EQ(std::string(buffer + 16, 16), std::string(16, 'G'));  // not even the first bytes
  EXPECT_EQ(Pos(h), 0);                                            // nothing was read
  uint16_t got = 0, rc = 1;
  FioRead(h, FarPtr{sel, 0}, 16, got, rc);  // exactly the segment
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, 16);
  EXPECT_TRUE(GuardsIntact());
  FioClose(h, rc);

  uint16_t out = Open("out.dat", "", 2);
  for (const Row& r : rows) {
    FioWrite(out, FarPtr{sel, r.off}, r.count, rc);
    EXPECT_EQ(rc, 87) << r.off << " " << r.count;
  }
  int32_t size = -1;
  FioGetSize(out, size, rc);
  EXPECT_EQ(size, 0);  // nothing was written
  FioWrite(out, FarPtr{sel, 8}, 8, rc);
  EXPECT_EQ(rc, 0);
  FioClose(out, rc);
}

TEST_F(Bounds, ALongCountPastTheHugeBlockMovesNothing) {
  uint16_t huge = 0, rc = 1;
  MemAllocHuge(70000, 2, huge, rc);  // 65536 + 4464 bytes
  ASSERT_EQ(rc, 0);
  auto* base = static_cast<char*>(PlatResolve(FarPtr{huge, 0}));
  std::memset(base, 'G', 70000);
  uint16_t h = Open("big.dat", std::string(100000, 'x'), 0);
  int32_t got = -1;
  FioReadLong(h, FarPtr{huge, 0}, 70001, got, rc);
  EXPECT_EQ(rc, 87);
  FioReadLong(h, FarPtr{huge, 100}, 69901, got, rc);
  EXPECT_EQ(rc, 87);
  FioReadLong(h, FarPtr{sel, 0}, 17, got, rc);  // a plain segment is no huge block
  EXPECT_EQ(rc, 87);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(Pos(h), 0);
  EXPECT_EQ(std::string(base, 70000), std::string(70000, 'G'));
  FioReadLong(h, FarPtr{huge, 100}, 69900, got, rc);  // to the last byte
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, 69900);
  FioClose(h, rc);

  uint16_t out = Open("out.dat", "", 2);
  FioWriteLong(out, FarPtr{huge, 0}, 70001, rc);
  EXPECT_EQ(rc, 87);
  int32_t size = -1;
  FioGetSize(out, size, rc);
  EXPECT_EQ(size, 0);
  FioWriteLong(out, FarPtr{huge, 0}, 70000, rc);
  EXPECT_EQ(rc, 0);
  FioClose(out, rc);
  MemFreeHuge(huge);
}

// A sparse file of the given size, or -1 when the file system refuses it.
int Sparse(const std::string& name, off_t size) {
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0 && ftruncate(fd, size) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

TEST_F(Bounds, SizesAndPositionsBeyondTheSignedRangeAreRefused) {
  struct Row {
    off_t size;
    const char* what;
  } rows[] = {{(off_t{1} << 32) + 10, "4 GiB + 10"}, {off_t{5} << 29, "2.5 GiB"}};
  for (const Row& r : rows) {
    int fd = Sparse(dir.path + "/sparse", r.size);
    if (fd < 0) GTEST_SKIP() << "the file system refuses a sparse file of " << r.what;
    auto h = static_cast<uint16_t>(fd);
    uint16_t rc = 0;
    FioSetPos(h, 1234, rc);
    ASSERT_EQ(rc, 0);
    int32_t size = 77;
    FioGetSize(h, size, rc);
    EXPECT_EQ(rc, 87) << r.what;
    EXPECT_EQ(size, 77) << r.what;
    EXPECT_EQ(Pos(h), 1234) << r.what;  // back where it was
    ASSERT_EQ(lseek(fd, r.size, SEEK_SET), r.size);
    int32_t pos = 55;
    FioGetPos(h, pos, rc);
    EXPECT_EQ(rc, 87) << r.what;
    EXPECT_EQ(pos, 55);
    FioGetSize(h, size, rc);  // a position that cannot be given is not lost either
    EXPECT_EQ(rc, 87) << r.what;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), r.size) << r.what;
    close(fd);
  }
  int fd = Sparse(dir.path + "/small", 100);
  ASSERT_GE(fd, 0);
  uint16_t rc = 0;
  FioSetSize(static_cast<uint16_t>(fd), -1, rc);  // would be 4 GiB - 1 as an unsigned size
  EXPECT_EQ(rc, 87);
  int32_t size = 0;
  FioGetSize(static_cast<uint16_t>(fd), size, rc);
  EXPECT_EQ(size, 100);
  close(fd);
}

// At the top of the range: a position and a size of 2^31 - 1 are given, one byte beyond is
// refused and leaves the caller's variable and the file's position as they were. A position
// beyond the end of a file costs no disk; the sizes need a sparse file.
TEST_F(Bounds, TheLastPositionAndSizeAreGivenAndTheNextOnesRefused) {
  constexpr off_t kLast = 0x7FFFFFFF;
  int fd = Sparse(dir.path + "/edge", 10);
  ASSERT_GE(fd, 0);
  auto h = static_cast<uint16_t>(fd);
  struct Row {
    off_t at;
    uint16_t rc;
    int32_t pos;  // what the caller's variable holds after the call
  } rows[] = {{kLast - 1, 0, 0x7FFFFFFE}, {kLast, 0, 0x7FFFFFFF}, {kLast + 1, 87, 55}, {kLast + 2, 87, 55}};
  for (const Row& r : rows) {
    ASSERT_EQ(lseek(fd, r.at, SEEK_SET), r.at);
    int32_t pos = 55;
    uint16_t rc = 0xBEEF;
    FioGetPos(h, pos, rc);
    EXPECT_EQ(rc, r.rc) << r.at;
    EXPECT_EQ(pos, r.pos) << r.at;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), r.at) << "the position moved";
  }
  // The last position can be set too.
  uint16_t rc = 0xBEEF;
  FioSetPos(h, 0x7FFFFFFF, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), kLast);
  close(fd);
  struct Size {
    off_t size;
    uint16_t rc;
    int32_t got;
  } sizes[] = {{kLast, 0, 0x7FFFFFFF}, {kLast + 1, 87, 77}};
  for (const Size& s : sizes) {
    int f = Sparse(dir.path + "/size", s.size);
    if (f < 0) GTEST_SKIP() << "the file system refuses a sparse file of " << s.size << " bytes";
    ASSERT_EQ(lseek(f, 1234, SEEK_SET), 1234);
    int32_t size = 77;
    rc = 0xBEEF;
    FioGetSize(static_cast<uint16_t>(f), size, rc);
    EXPECT_EQ(rc, s.rc) << s.size;
    EXPECT_EQ(size, s.got) << s.size;
    EXPECT_EQ(lseek(f, 0, SEEK_CUR), 1234) << s.size;
    close(f);
  }
}

TEST_F(Bounds, ADirectoryOpenedForReadingIsRefusedAtOnce) {
  uint16_t h = 0xBEEF, rc = 0;
  FioOpen(T(dir.path), 0, h, rc);
  EXPECT_EQ(rc, 5);
  EXPECT_EQ(h, 0xBEEF);
}

}  // namespace
