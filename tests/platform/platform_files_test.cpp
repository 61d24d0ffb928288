// File calls at their limits: a directory opened as a file, positions beyond 32 bits in a
// sparse file, descriptors beyond 16 bits.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/harness.h"

namespace {

TEST(Files, ADirectoryIsRefusedAtTheOpen) {
  kt::TempDir dir;
  uint16_t hf = 0xBEEF, action = 0;
  for (uint16_t mode : {0x00A0, 0x0040, 0x0092})
    EXPECT_EQ(DosOpen(dir.path.c_str(), &hf, &action, 0, 0, 0x0001, mode, 0), ERROR_ACCESS_DENIED) << mode;
  EXPECT_EQ(hf, 0xBEEF);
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
