// Handles: reads, writes, closes and duplicates on real pipes, the handle states, a handle
// left non-blocking that still waits, the bytes waiting in a pipe; a signal that arrives in the
// middle of a write never makes it short, and a reader that goes away makes it a broken pipe.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/proc.h"

namespace {

TEST(Handles, ReadWriteCloseAndDuplicate) {
  uint16_t r = 0, w = 0;
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  uint16_t n = 0;
  ASSERT_EQ(DosWrite(w, "abc", 3, &n), 0);
  EXPECT_EQ(n, 3);
  uint16_t dup = 0xFFFF;
  ASSERT_EQ(DosDupHandle(r, &dup), 0);
  EXPECT_NE(dup, r);
  char buf[8];
  ASSERT_EQ(DosRead(dup, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "abc");
  EXPECT_EQ(DosClose(dup), 0);
  EXPECT_EQ(DosClose(dup), 6);
  // A pipe ends in 0 bytes once every write end is closed; a write with every read end
  // closed is a broken pipe.
  EXPECT_EQ(DosClose(w), 0);
  ASSERT_EQ(DosRead(r, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  DosClose(r);
  EXPECT_EQ(DosWrite(w, "x", 1, &n), 109);
  DosClose(w);
}

TEST(Handles, DuplicateOntoANumberAndStates) {
  uint16_t r = 0, w = 0;
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  uint16_t target = 200;
  ASSERT_EQ(DosDupHandle(w, &target), 0);
  EXPECT_EQ(target, 200);
  uint16_t state = 0;
  ASSERT_EQ(DosQFHandState(200, &state), 0);
  EXPECT_EQ(state & 7, 1);  // write access
  EXPECT_EQ(state & 0x80, 0);
  ASSERT_EQ(DosSetFHandState(200, 0x0080), 0);
  ASSERT_EQ(DosQFHandState(200, &state), 0);
  EXPECT_EQ(state & 0x80, 0x80);
  EXPECT_EQ(fcntl(200, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  uint16_t bad = 0xFFFF;
  EXPECT_EQ(DosDupHandle(999, &bad), 6);
  EXPECT_EQ(bad, 0xFFFF);
  // Onto itself: done for an open handle, refused for a closed one.
  uint16_t same = 200;
  EXPECT_EQ(DosDupHandle(200, &same), 0);
  bad = 999;
  EXPECT_EQ(DosDupHandle(999, &bad), 6);
  for (uint16_t h : {r, w, static_cast<uint16_t>(200)}) DosClose(h);
}

TEST(Handles, ANonBlockingHandleBehavesAsBlocking) {
  uint16_t r = 0, w = 0;
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  fcntl(r, F_SETFL, fcntl(r, F_GETFL) | O_NONBLOCK);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    uint16_t n;
    kt::WaitAsleep(parent);  // the read has found the pipe empty and waits
    DosWrite(w, "late", 4, &n);
    _exit(0);
  }
  DosClose(w);  // should the child fail, the read ends with no data instead of waiting
  char buf[8];
  uint16_t n = 0;
  EXPECT_EQ(DosRead(r, buf, sizeof buf, &n), 0);  // waits instead of failing with EAGAIN
  EXPECT_EQ(std::string(buf, n), "late");
  int st;
  EXPECT_TRUE(kt::WaitChild(pid, st));
  DosClose(r);
}

TEST(Handles, PeekPipeCountsWaitingBytes) {
  uint16_t r = 0, w = 0, n = 0, avail = 9;
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  EXPECT_EQ(DosPeekPipe(r, &avail), 0);
  EXPECT_EQ(avail, 0);
  DosWrite(w, "12345", 5, &n);
  EXPECT_EQ(DosPeekPipe(r, &avail), 0);
  EXPECT_EQ(avail, 5);
  EXPECT_EQ(DosPeekPipe(999, &avail), 6);
  DosClose(r);
  DosClose(w);
}

// A wait for something to read ends at its time with nothing, at once when bytes wait or the
// writer has gone (its end is something to read too), and fails for a handle that is not open.
TEST(Handles, AwaitReadableEndsWithDataOrItsTime) {
  uint16_t r = 0, w = 0, n = 0;
  ASSERT_EQ(DosMakePipe(&r, &w, 1), 0);
  bool ready = true;
  uint64_t before = PlatMicroseconds();
  EXPECT_EQ(PlatAwaitReadable(r, 2000, &ready), 0);
  EXPECT_FALSE(ready);
  EXPECT_GE(PlatMicroseconds() - before, 2000u);
  DosWrite(w, "x", 1, &n);
  EXPECT_EQ(PlatAwaitReadable(r, 10000000, &ready), 0);  // the bytes end it, not the 10 s
  EXPECT_TRUE(ready);
  char c;
  DosRead(r, &c, 1, &n);
  DosClose(w);
  ready = false;
  EXPECT_EQ(PlatAwaitReadable(r, 10000000, &ready), 0);
  EXPECT_TRUE(ready);
  DosClose(r);
  EXPECT_EQ(PlatAwaitReadable(999, 1000, &ready), 6);
}

int g_noted = -1;  // write end of a pipe that tells the signal was handled

void NoteSignal(int) {
  char c = 's';
  ssize_t w = write(g_noted, &c, 1);
  (void)w;
}

TEST(Handles, ASignalInTheMiddleOfAWriteDoesNotCutItShort) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a signal's handler only once the blocking call it came in has
  // returned, and this write returns only after the handler has run.
  GTEST_SKIP() << "the thread sanitizer defers handlers of signals that come in a blocking write";
#endif
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int cap = fcntl(p[1], F_GETPIPE_SZ);
  ASSERT_GT(cap, 4096);
  int noted[2];
  ASSERT_EQ(pipe(noted), 0);
  g_noted = noted[1];
  struct sigaction sa {}, old {};
  sa.sa_handler = NoteSignal;
  sa.sa_flags = SA_RESTART;  // even so, a write that moved some bytes returns their count
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  // All but two pages of the pipe filled first, so that the write below moves two pages
  // and then blocks part way through.
  std::string fill(static_cast<size_t>(cap) - 2 * 4096, 'f');
  ASSERT_EQ(write(p[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  std::string big(60000, 'b');
  std::atomic<int> rc{-1};
  uint16_t written = 0;
  std::thread writer([&] {
    rc = DosWrite(static_cast<uint16_t>(p[1]), big.data(), static_cast<uint16_t>(big.size()),
                  &written);
  });
  // A full pipe means the writer is asleep inside its write, with two pages moved.
  for (int i = 0; i < 20000; ++i) {
    int n = 0;
    ASSERT_EQ(ioctl(p[0], FIONREAD, &n), 0);
    if (n == cap) break;
    pollfd none{-1, 0, 0};
    poll(&none, 0, 1);
  }
  pthread_kill(writer.native_handle(), SIGUSR1);
  // The handler runs when the interrupted system call has come back with the bytes it moved;
  // only then is the pipe drained.
  pollfd handled{noted[0], POLLIN, 0};
  EXPECT_EQ(poll(&handled, 1, 10000), 1);
  size_t total = 0;
  char buf[65536];
  while (total < fill.size() + big.size()) {
    pollfd f{p[0], POLLIN, 0};
    if (poll(&f, 1, 10000) <= 0) break;
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  close(p[0]);
  close(p[1]);
  close(noted[0]);
  close(noted[1]);
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(written, big.size());
  EXPECT_EQ(total, fill.size() + big.size());
}

}  // namespace

// A reader that goes away in the middle of a write: a pipe's write answers a broken pipe, and
// so does a terminal's whose other side closes, and a socket's whose reader closed with data
// unread, also after part of the write had gone.
TEST(Handles, AReaderThatGoesAwayInTheMiddleOfAWriteIsABrokenPipe) {
  enum class Road { Pipe, Terminal, Socket };
  for (Road road : {Road::Pipe, Road::Terminal, Road::Socket}) {
    int reader = -1, writer = -1, fds[2];
    // Each holds less than the write, which then waits after its first part.
    if (road == Road::Pipe) {
      ASSERT_EQ(pipe(fds), 0);
      reader = fds[0];
      writer = fds[1];
      fcntl(writer, F_SETPIPE_SZ, 4096);
    } else if (road == Road::Socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      reader = fds[0];
      writer = fds[1];
      int small = 4096;
      setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    } else {
      ASSERT_EQ(openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
      termios t{};
      tcgetattr(writer, &t);
      cfmakeraw(&t);
      tcsetattr(writer, TCSANOW, &t);
    }
    std::string big(65535, 'x');
    uint16_t rc = 0xFFFF, written = 0;
    std::atomic<pid_t> tid{0};
    std::thread w([&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      rc = DosWrite(static_cast<uint16_t>(writer), big.data(), static_cast<uint16_t>(big.size()), &written);
    });
    while (tid == 0) std::this_thread::yield();
    ASSERT_TRUE(kt::WaitAsleep(tid)) << static_cast<int>(road);  // part has gone; the rest waits
    close(reader);
    w.join();
    EXPECT_EQ(rc, ERROR_BROKEN_PIPE) << static_cast<int>(road);
    close(writer);
  }
}
