// File calls at their limits: a directory opened as a file, the open's actions, the file
// information record, positions beyond 32 bits in a sparse file, descriptors beyond 16 bits.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/harness.h"

namespace {

// Entries of our descriptor table.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

TEST(Files, ADirectoryIsRefusedAtTheOpen) {
  kt::TempDir dir;
  uint16_t hf = 0xBEEF, action = 0;
  int before = OpenDescriptors();
  for (uint16_t mode : {0x00A0, 0x0040, 0x0092})
    EXPECT_EQ(DosOpen(dir.path.c_str(), &hf, &action, 0, 0, 0x0001, mode, 0), ERROR_ACCESS_DENIED) << mode;
  EXPECT_EQ(hf, 0xBEEF);
  EXPECT_EQ(OpenDescriptors(), before);  // none kept
}

// The open action says what happened to the file; a create-only open of an existing file fails.
TEST(Files, EachOpenActionReportsWhatItDid) {
  kt::TempDir dir;
  std::string old = dir.File("old", "abc"), fresh = dir.path + "/fresh";
  struct Row {
    const char* what;
    std::string name;
    uint16_t openFlag, rc, action;
  } rows[] = {
      {"open an existing file", old, 0x0001, 0, 1},
      {"create-only, the file exists", old, 0x0010, ERROR_FILE_EXISTS, 0},
      {"create-only, a new file", fresh, 0x0010, 0, 2},
      {"open or create, the file exists", fresh, 0x0011, 0, 1},
      {"replace an existing file", old, 0x0012, 0, 3},
  };
  for (const Row& r : rows) {
    uint16_t hf = 0xBEEF, action = 0;
    EXPECT_EQ(DosOpen(r.name.c_str(), &hf, &action, 0, 0, r.openFlag, 0x0042, 0), r.rc) << r.what;
    EXPECT_EQ(action, r.action) << r.what;
    if (r.rc == 0) DosClose(hf);
  }
}

// A sharing violation leaves no descriptor behind.
TEST(Files, ASharingViolationKeepsNoDescriptor) {
  kt::TempDir dir;
  std::string name = dir.File("shared", "abc");
  uint16_t a = 0, b = 0, action = 0;
  ASSERT_EQ(DosOpen(name.c_str(), &a, &action, 0, 0, 0x0001, 0x0012, 0), 0);
  int before = OpenDescriptors();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(DosOpen(name.c_str(), &b, &action, 0, 0, 0x0001, 0x0020, 0), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(OpenDescriptors(), before);
  DosClose(a);
}

// The level 1 record takes 22 bytes and ends with the attribute word: read-only for a file
// its owner may not write.
TEST(Files, TheInformationRecordNeedsItsWholeSizeAndShowsReadOnly) {
  kt::TempDir dir;
  std::string name = dir.File("info", "abcde");
  uint16_t hf = 0, action = 0;
  ASSERT_EQ(DosOpen(name.c_str(), &hf, &action, 0, 0, 0x0001, 0x0040, 0), 0);
  uint16_t w[12];
  for (uint16_t cb : {0, 20, 21}) EXPECT_EQ(DosQFileInfo(hf, 1, w, cb), ERROR_BUFFER_OVERFLOW) << cb;
  for (mode_t mode : {0644, 0444}) {
    ASSERT_EQ(chmod(name.c_str(), mode), 0);
    w[11] = 0xBEEF;
    ASSERT_EQ(DosQFileInfo(hf, 1, w, 22), 0);
    uint32_t size = 0;
    std::memcpy(&size, &w[6], 4);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(w[10], mode == 0444 ? 1 : 0) << mode;
    EXPECT_EQ(w[11], 0xBEEF);  // nothing past the record
  }
  DosClose(hf);
}

// A sparse file of the given size (0 when the file system refuses one that large).
int SparseFile(const std::string& name, off_t size) {
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  if (ftruncate(fd, size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Files, APositionBeyondThirtyTwoBitsIsRefusedAndLeftAlone) {
  kt::TempDir dir;
  const off_t size = (off_t{1} << 32) + 10;
  int fd = SparseFile(dir.path + "/sparse", size);
  if (fd < 0) GTEST_SKIP() << "the file system refuses a file of 4 GiB: " << std::strerror(errno);
  auto hf = static_cast<uint16_t>(fd);
  uint32_t pos = 0xDEADBEEF;
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  EXPECT_EQ(DosChgFilePtr(hf, 0, 2, &pos), ERROR_INVALID_PARAMETER);  // the end: 4 GiB + 10
  EXPECT_EQ(pos, 0xDEADBEEF);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
  EXPECT_EQ(DosChgFilePtr(hf, -20, 2, &pos), 0);  // 4 GiB - 10 still fits
  EXPECT_EQ(pos, 0xFFFFFFF6u);
  EXPECT_EQ(DosChgFilePtr(hf, 0x7FFFFFFF, 1, &pos), ERROR_INVALID_PARAMETER);  // onward from there
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t{0xFFFFFFF6});
  ASSERT_EQ(lseek(fd, size, SEEK_SET), size);
  EXPECT_EQ(DosChgFilePtr(hf, 0, 1, &pos), ERROR_INVALID_PARAMETER);  // where it stands already
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), size);
  EXPECT_EQ(DosChgFilePtr(hf, 5, 0, &pos), 0);
  EXPECT_EQ(pos, 5u);
  close(fd);
}

// The 64-bit move goes where the 32-bit one cannot, by each method, and refuses what has no
// position as the system does, leaving the position alone.
TEST(Files, ThePositionOfSixtyFourBitsMovesBeyondFourGiB) {
  kt::TempDir dir;
  const off_t size = (off_t{1} << 32) + 1000;
  int fd = SparseFile(dir.path + "/sparse", size);
  if (fd < 0) GTEST_SKIP() << "the file system refuses a file of 4 GiB: " << std::strerror(errno);
  auto hf = static_cast<uint16_t>(fd);
  struct Row {
    int64_t distance;
    uint16_t method, rc;
    uint64_t pos;  // where the position stands afterwards
  } rows[] = {
      {int64_t{1} << 32, 0, 0, uint64_t{1} << 32},
      {100, 1, 0, (uint64_t{1} << 32) + 100},
      {-200, 1, 0, (uint64_t{1} << 32) - 100},
      {-10, 2, 0, (uint64_t{1} << 32) + 990},
      {-(int64_t{1} << 33), 1, ERROR_NEGATIVE_SEEK, (uint64_t{1} << 32) + 990},
      {5, 3, ERROR_INVALID_FUNCTION, (uint64_t{1} << 32) + 990},
      {7, 0, 0, 7},
  };
  for (const Row& r : rows) {
    uint64_t pos = 0xDEADBEEF;
    EXPECT_EQ(PlatChgFilePtr64(hf, r.distance, r.method, &pos), r.rc) << r.distance << " " << r.method;
    if (r.rc == 0) EXPECT_EQ(pos, r.pos) << r.distance << " " << r.method;
    else EXPECT_EQ(pos, 0xDEADBEEFu) << r.distance << " " << r.method;
    EXPECT_EQ(static_cast<uint64_t>(lseek(fd, 0, SEEK_CUR)), r.pos) << r.distance << " " << r.method;
  }
  close(fd);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  uint64_t pos = 0;
  EXPECT_EQ(PlatChgFilePtr64(static_cast<uint16_t>(fds[0]), 0, 1, &pos), ERROR_SEEK_ON_DEVICE);
  close(fds[0]);
  close(fds[1]);
}

TEST(Files, TheInformationOfAFileBeyondFourGiBSaysTheLargestSizeAndKeepsItsTimes) {
  kt::TempDir dir;
  int fd = SparseFile(dir.path + "/sparse", (off_t{1} << 32) + 10);
  if (fd < 0) GTEST_SKIP() << "the file system refuses a file of 4 GiB: " << std::strerror(errno);
  uint16_t w[11] = {};
  ASSERT_EQ(DosQFileInfo(static_cast<uint16_t>(fd), 1, w, sizeof w), 0);
  uint32_t size = 0;
  std::memcpy(&size, &w[6], 4);
  EXPECT_EQ(size, 0xFFFFFFFFu);  // not 10
  EXPECT_NE(w[4], 0);            // the date of the last write is there
  close(fd);
}

// In a child whose descriptor limit goes beyond 65536 and whose descriptors 0 to 65535 are
// all taken: every call that makes a handle answers 4 and leaves no descriptor behind.
// Exit 0 when they do, 77 when the limit cannot be raised, else the failing step.
int HighDescriptorsChild(const std::string& file) {
  rlimit lim{70000, 70000};
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 77;
  int null = open("/dev/null", O_RDONLY);
  for (int fd = 0; fd < 65536; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && dup2(null, fd) != fd) return 10;
  uint16_t hf = 0, action = 0, rd = 0, wr = 0;
  if (DosOpen(file.c_str(), &hf, &action, 0, 0, 0x0001, 0x00A0, 0) != ERROR_TOO_MANY_OPEN_FILES) return 1;
  if (DosMakePipe(&rd, &wr, 0) != ERROR_TOO_MANY_OPEN_FILES) return 2;
  uint16_t any = 0xFFFF;
  if (DosDupHandle(0, &any) != ERROR_TOO_MANY_OPEN_FILES) return 3;
  if (fcntl(65536, F_GETFD) != -1 || fcntl(65537, F_GETFD) != -1) return 4;  // nothing left open
  return 0;
}

TEST(Files, DescriptorsBeyondSixteenBitsAreNeverCut) {
  kt::TempDir dir;
  std::string file = dir.File("f.txt", "x");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    _exit(HighDescriptorsChild(file));
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "the descriptor limit cannot be raised above 65536 here";
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
