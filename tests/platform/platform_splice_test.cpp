// Moving bytes inside the system between pipes and files, waiting for data, the room of a
// pipe and the processors we may run on, against real pipes, files and a pseudo-terminal.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/proc.h"

namespace {

enum class End { Pipe, File, AppendedFile, Null, Terminal, Socket };

// The two ends of one kind of handle: [0] to read, [1] to write (for a file, both on the
// same file, which is made at file with the content), closed when the object goes.
struct Handles {
  int fd[2] = {-1, -1};
  std::string path;
  explicit Handles(End kind, const std::string& file = "", const std::string& content = "") {
    switch (kind) {
      case End::Pipe:
        EXPECT_EQ(pipe(fd), 0);
        break;
      case End::File:
      case End::AppendedFile:
        path = file;
        std::ofstream(path, std::ios::binary) << content;
        fd[0] = open(path.c_str(), O_RDONLY);
        fd[1] = open(path.c_str(), O_WRONLY | (kind == End::AppendedFile ? O_APPEND : 0));
        break;
      case End::Null:
        fd[0] = open("/dev/null", O_RDONLY);
        fd[1] = open("/dev/null", O_WRONLY);
        break;
      case End::Terminal:
        EXPECT_EQ(openpty(&fd[1], &fd[0], nullptr, nullptr, nullptr), 0);
        break;
      case End::Socket:
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        break;
    }
  }
  ~Handles() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void CloseWrite() {
    close(fd[1]);
    fd[1] = -1;
  }
  std::string Contents() const { return kt::ReadFile(path); }
};

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(w, 0);
    done += static_cast<size_t>(w);
  }
}

std::string ReadAll(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Splices until end of data, each call at most 256 bytes; false on any other answer.
bool SpliceToEnd(int from, int to, uint16_t wait) {
  for (;;) {
    uint16_t n = 0;
    uint16_t rc = PlatSplice(static_cast<uint16_t>(from), static_cast<uint16_t>(to), 256, wait, &n);
    if (rc != 0 || n > 256) return false;
    if (n == 0) return true;
  }
}

TEST(Splice, WhichEndsTheSystemMovesBetween) {
  kt::TempDir dir;
  struct Case {
    End from, to;
    bool able;
  } cases[] = {
      {End::Pipe, End::Pipe, true},          {End::Pipe, End::File, true},
      {End::Pipe, End::Null, true},          {End::File, End::Pipe, true},
      {End::File, End::File, false},         {End::Terminal, End::Pipe, false},
      {End::Pipe, End::Terminal, false},     {End::Socket, End::Pipe, false},
      {End::Pipe, End::Socket, false},
  };
  for (const Case& c : cases) {
    Handles a(c.from, dir.path + "/a"), b(c.to, dir.path + "/b");
    bool able = !c.able;
    ASSERT_EQ(PlatSpliceable(static_cast<uint16_t>(a.fd[0]), static_cast<uint16_t>(b.fd[1]), &able), 0);
    EXPECT_EQ(able, c.able) << static_cast<int>(c.from) << " to " << static_cast<int>(c.to);
  }
  bool able = false;
  EXPECT_EQ(PlatSpliceable(9999, 1, &able), ERROR_INVALID_HANDLE);
}

TEST(Splice, PipeToPipeMovesEveryByteInOrder) {
  const std::string data = Pattern(300001);  // several pipes full, a short last piece
  Handles source(End::Pipe), target(End::Pipe);
  std::thread writer([&] {
    WriteAll(source.fd[1], data);
    source.CloseWrite();
  });
  std::string got;
  std::thread reader([&] { got = ReadAll(target.fd[0]); });
  EXPECT_TRUE(SpliceToEnd(source.fd[0], target.fd[1], 0));
  target.CloseWrite();
  writer.join();
  reader.join();
  EXPECT_TRUE(got == data) << got.size();
}

TEST(Splice, PipeToFileAndFileToPipeMoveEveryByte) {
  kt::TempDir dir;
  const std::string data = Pattern(100003);
  {
    Handles source(End::Pipe), file(End::File, dir.path + "/file");
    std::thread writer([&] {
      WriteAll(source.fd[1], data);
      source.CloseWrite();
    });
    EXPECT_TRUE(SpliceToEnd(source.fd[0], file.fd[1], 0));
    writer.join();
    EXPECT_TRUE(file.Contents() == data);
  }
  {
    Handles file(End::File, dir.path + "/file", data), target(End::Pipe);
    std::string got;
    std::thread reader([&] { got = ReadAll(target.fd[0]); });
    EXPECT_TRUE(SpliceToEnd(file.fd[0], target.fd[1], 1));  // a file is never empty: it ends
    target.CloseWrite();
    reader.join();
    EXPECT_TRUE(got == data);
  }
}

TEST(Splice, AnEmptyPipeAnswersNoDataOrIsWaitedFor) {
  Handles source(End::Pipe), target(End::Pipe);
  uint16_t n = 77;
  EXPECT_EQ(PlatSplice(static_cast<uint16_t>(source.fd[0]), static_cast<uint16_t>(target.fd[1]), 256, 1, &n),
            ERROR_NO_DATA);
  // Waiting: the piece is written once the splice sleeps for it.
  std::atomic<pid_t> tid{0};
  uint16_t rc = 99;
  std::thread mover([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    rc = PlatSplice(static_cast<uint16_t>(source.fd[0]), static_cast<uint16_t>(target.fd[1]), 256, 0, &n);
  });
  while (tid == 0) std::this_thread::yield();
  ASSERT_TRUE(kt::WaitAsleep(tid));
  WriteAll(source.fd[1], "late");
  mover.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(n, 4);
  char buf[8];
  EXPECT_EQ(read(target.fd[0], buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "late");
}

TEST(Splice, AFullTargetIsWaitedForAndABrokenOneAnswers109) {
  Handles source(End::Pipe), target(End::Pipe);
  int cap = fcntl(target.fd[1], F_GETPIPE_SZ);
  WriteAll(target.fd[1], std::string(static_cast<size_t>(cap), 'f'));
  WriteAll(source.fd[1], "next");
  std::atomic<pid_t> tid{0};
  uint16_t rc = 99, n = 0;
  std::thread mover([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    rc = PlatSplice(static_cast<uint16_t>(source.fd[0]), static_cast<uint16_t>(target.fd[1]), 256, 1, &n);
  });
  while (tid == 0) std::this_thread::yield();
  ASSERT_TRUE(kt::WaitAsleep(tid));
  std::string got = std::string(static_cast<size_t>(cap), '\0');
  ASSERT_EQ(read(target.fd[0], got.data(), got.size()), cap);
  mover.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(n, 4);
  close(target.fd[0]);
  target.fd[0] = -1;
  WriteAll(source.fd[1], "more");
  EXPECT_EQ(PlatSplice(static_cast<uint16_t>(source.fd[0]), static_cast<uint16_t>(target.fd[1]), 256, 1, &n),
            ERROR_BROKEN_PIPE);
}

TEST(Splice, AnAppendedFileIsRefusedAndTheBytesStayInThePipe) {
  kt::TempDir dir;
  Handles source(End::Pipe), file(End::AppendedFile, dir.path + "/file", "kept");
  WriteAll(source.fd[1], "still here");
  uint16_t n = 0;
  EXPECT_EQ(PlatSplice(static_cast<uint16_t>(source.fd[0]), static_cast<uint16_t>(file.fd[1]), 256, 1, &n),
            ERROR_INVALID_FUNCTION);
  source.CloseWrite();
  EXPECT_EQ(ReadAll(source.fd[0]), "still here");
  EXPECT_EQ(file.Contents(), "kept");
}

TEST(Splice, AwaitDataReturnsForDataAndForTheEnd) {
  Handles p(End::Pipe);
  std::atomic<pid_t> tid{0};
  uint16_t rc = 99;
  std::thread waiter([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    rc = PlatAwaitData(static_cast<uint16_t>(p.fd[0]));
  });
  while (tid == 0) std::this_thread::yield();
  ASSERT_TRUE(kt::WaitAsleep(tid));
  WriteAll(p.fd[1], "x");
  waiter.join();
  EXPECT_EQ(rc, 0);
  char c;
  ASSERT_EQ(read(p.fd[0], &c, 1), 1);  // the byte is still there: the wait took nothing
  p.CloseWrite();
  EXPECT_EQ(PlatAwaitData(static_cast<uint16_t>(p.fd[0])), 0);  // end of data: at once
}

// A read to the end takes everything a pipe brings until its writer has gone, counted, also
// what comes while it waits, and leaves the calling thread's signal mask as it was.
TEST(Splice, ReadToEndCountsEverythingUntilTheEndOfData) {
  Handles p(End::Pipe);
  const std::string first = Pattern(100000), later = Pattern(70001);
  std::thread writer([&] {
    WriteAll(p.fd[1], first);  // more than the pipe holds: the read makes the room
    WriteAll(p.fd[1], later);
    p.CloseWrite();
  });
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  uint64_t bytes = 0;
  EXPECT_EQ(PlatReadToEnd(static_cast<uint16_t>(p.fd[0]), &bytes), 0);
  writer.join();
  EXPECT_EQ(bytes, first.size() + later.size());
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGTTIN), sigismember(&before, SIGTTIN));
  bytes = 7;
  EXPECT_EQ(PlatReadToEnd(static_cast<uint16_t>(p.fd[0]), &bytes), 0);  // at its end already
  EXPECT_EQ(bytes, 0u);
  Handles w(End::Null);
  bytes = 7;
  EXPECT_EQ(PlatReadToEnd(static_cast<uint16_t>(w.fd[1]), &bytes), ERROR_INVALID_HANDLE);
  EXPECT_EQ(bytes, 7u);
}

// The most slots a pipe of ours may get: 1/256 of the user's soft limit of pipe pages, as a
// power of two (what the system rounds to), and no fewer than a new pipe's 16.
long SlotBudget() {
  std::ifstream f("/proc/sys/fs/pipe-user-pages-soft");
  long soft = 0;
  f >> soft;
  if (soft <= 0) return 0xFFFF;
  long b = 16;
  while (b * 2 <= soft / 256) b *= 2;
  return b;
}

// A pipe of ours gets the slots asked for, within the budget, and keeps more; one that was
// given to us stays exactly as it was given, also one that its owner made small.
TEST(Splice, OnlyOurOwnPipesGetSlotsAndOnlyWithinTheBudget) {
  long page = sysconf(_SC_PAGESIZE);
  uint16_t r = 0, w = 0;
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  long want = SlotBudget() < 64 ? SlotBudget() : 64;
  ASSERT_EQ(PlatSetPipeSlots(w, static_cast<uint16_t>(want)), 0);
  EXPECT_EQ(fcntl(r, F_GETPIPE_SZ), want * page);
  ASSERT_EQ(PlatSetPipeSlots(w, 16), 0);
  EXPECT_EQ(fcntl(r, F_GETPIPE_SZ), want * page);
  ASSERT_EQ(PlatSetPipeSlots(w, 0xFFFF), 0);
  if (SlotBudget() != 0xFFFF) {
    EXPECT_EQ(fcntl(r, F_GETPIPE_SZ), SlotBudget() * page);
  }
  DosClose(r);
  DosClose(w);

  Handles given(End::Pipe);
  ASSERT_GE(fcntl(given.fd[1], F_SETPIPE_SZ, static_cast<int>(page)), 0);
  EXPECT_EQ(PlatSetPipeSlots(static_cast<uint16_t>(given.fd[1]), 256), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fcntl(given.fd[0], F_GETPIPE_SZ), page);
  Handles n(End::Null);
  EXPECT_NE(PlatSetPipeSlots(static_cast<uint16_t>(n.fd[1]), 256), 0);
}

TEST(Cpus, TheCountIsTheCallingThreadsMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  uint16_t count = 0;
  ASSERT_EQ(PlatCpuCount(&count), 0);
  EXPECT_EQ(count, CPU_COUNT(&all));
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    uint16_t n = 0;
    ASSERT_EQ(PlatCpuCount(&n), 0);
    EXPECT_EQ(n, 1);
  });
  pinned.join();
}

}  // namespace
