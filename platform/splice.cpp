// Moving bytes from one handle to another inside the system (splice), without passing them
// through our memory; waiting for a handle to have something to read; reading a pipe to its
// end; the room of a pipe: what it holds at most, and its slots.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/faults.h"
#include "platform/internal.h"

namespace {

// What the system gives a new pipe: 16 slots, a page each.
constexpr int kNewPipeSlots = 16;

// A pipe, a file or device that splice serves (a regular file, or a character device that is
// not a terminal, such as /dev/null), or anything else: terminals and sockets are read and
// written.
enum class Kind { Pipe, File, Other };

// The kind of hf, by the bare system call, as for the relays' reads and writes: a relay asks
// from a descriptor table of its own, which no wrapper that tracks descriptors across threads
// knows of.
uint16_t KindOf(uint16_t hf, Kind* kind) {
  struct stat st;
  if (syscall(SYS_fstat, hf, &st) != 0) return plat::LastError();
  if (S_ISFIFO(st.st_mode)) {
    *kind = Kind::Pipe;
  } else if (S_ISREG(st.st_mode)) {
    *kind = Kind::File;
  } else if (S_ISCHR(st.st_mode)) {
    termios t;
    *kind = ioctl(hf, TCGETS, &t) == 0 ? Kind::Other : Kind::File;
  } else {
    *kind = Kind::Other;
  }
  return 0;
}

// Whether poll found the handle ready for its events now (an end of data or an error counts:
// the next call answers it at once).
bool ReadyNow(const pollfd& p) { return (p.revents & (p.events | POLLHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace

uint16_t PlatSpliceable(uint16_t from, uint16_t to, bool* able) {
  Kind a = Kind::Other, b = Kind::Other;
  uint16_t rc = KindOf(from, &a);
  if (rc == 0) rc = KindOf(to, &b);
  if (rc != 0) return rc;
  *able = (a == Kind::Pipe && b != Kind::Other) || (a == Kind::File && b == Kind::Pipe);
  return 0;
}

uint16_t PlatSplice(uint16_t from, uint16_t to, uint16_t cb, uint16_t wait, uint16_t* moved) {
  FAULT_POINT("PlatSplice");
  for (;;) {
    // Never blocking in the system call itself: an end that would block is found out below
    // and waited for, so that the caller can be told that the source is empty.
    ssize_t n = syscall(SYS_splice, from, nullptr, to, nullptr, static_cast<size_t>(cb), SPLICE_F_NONBLOCK);
    if (n >= 0) {
      *moved = static_cast<uint16_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return plat::LastSpliceError();
    // Which end would block? An empty source is answered or waited for, a full target is
    // waited for; poll sleeps until that end is ready, so a slow reader costs no spinning.
    pollfd ends[2] = {{from, POLLIN, 0}, {to, POLLOUT, 0}};
    plat::Retry([&] { return poll(ends, 2, 0); });
    if (!ReadyNow(ends[0])) {
      if (wait == 1) return ERROR_NO_DATA;
      plat::WaitReady(from, POLLIN);
    } else if (!ReadyNow(ends[1])) {
      plat::WaitReady(to, POLLOUT);
    }
  }
}

uint16_t PlatAwaitData(uint16_t hf) {
  pollfd p{static_cast<int>(hf), POLLIN, 0};
  if (plat::Retry([&] { return poll(&p, 1, -1); }) < 0) return plat::LastError();
  return (p.revents & POLLNVAL) != 0 ? ERROR_INVALID_HANDLE : 0;
}

uint16_t PlatReadToEnd(uint16_t hf, uint64_t* bytes) {
  // A plain read of a pipe: nothing of DosRead's care for a terminal read from the background
  // (its signal mask and its waits), which the calling thread keeps as it was.
  char buf[16384];
  uint64_t total = 0;
  for (;;) {
    ssize_t n = plat::Retry([&] { return read(hf, buf, sizeof buf); }, hf, POLLIN);
    if (n < 0) return plat::LastError();
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
  }
  *bytes = total;
  return 0;
}

uint16_t PlatPipeCapacity(uint16_t hf, uint32_t* bytes) {
  int n = plat::Retry([&] { return fcntl(hf, F_GETPIPE_SZ); });
  if (n < 0) return plat::LastError();
  *bytes = static_cast<uint32_t>(n);
  return 0;
}

uint16_t PlatPipeContent(uint16_t hf, uint32_t* bytes) {
  int n = 0;
  if (ioctl(hf, FIONREAD, &n) != 0) return plat::LastError();
  *bytes = n > 0 ? static_cast<uint32_t>(n) : 0;
  return 0;
}

namespace {

// The pipes we made ourselves, by inode: only those may be given more room. A pipe that the
// caller gave us (our standard output, say) stays as it was given.
constexpr int kOwnPipes = 64;
std::atomic<unsigned long> g_ownPipes[kOwnPipes];
std::atomic<unsigned> g_nextOwn{0};

bool IsOwnPipe(int fd) {
  struct stat st;
  if (syscall(SYS_fstat, fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  for (auto& p : g_ownPipes)
    if (p.load(std::memory_order_relaxed) == st.st_ino) return true;
  return false;
}

// The most slots a pipe of ours may have: a pipe's slots are charged to its user whether they
// hold data or not, and once a user's pipes hold more than the system's soft limit
// (/proc/sys/fs/pipe-user-pages-soft), every new pipe of that user, in any program, gets only
// two. A pipe of ours takes at most 1/256 of that limit, so that hundreds of monitors still
// leave the user's other programs their full pipes; never less than a new pipe has.
// (16384 pages, the usual limit, give 64 slots: 256 KiB.)
uint16_t SlotBudget() {
  static std::atomic<int> budget{0};
  int b = budget.load(std::memory_order_relaxed);
  if (b != 0) return static_cast<uint16_t>(b);
  b = 0xFFFF;
  // Bare system calls: a relay asks from a descriptor table of its own.
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/sys/fs/pipe-user-pages-soft", O_RDONLY | O_CLOEXEC));
  if (fd >= 0) {
    char text[32] = {};
    ssize_t n = plat::Retry([&] { return syscall(SYS_read, fd, text, sizeof text - 1); });
    syscall(SYS_close, fd);
    long soft = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    // The system rounds a pipe's slots up to a power of two: the budget is one.
    if (soft > 0) {
      b = kNewPipeSlots;
      while (b * 2 <= soft / 256 && b * 2 <= 0x8000) b *= 2;
    }
  }
  budget.store(b, std::memory_order_relaxed);
  return static_cast<uint16_t>(b);
}

}  // namespace

namespace plat {

void NotePipeMade(int fd) {
  struct stat st;
  if (syscall(SYS_fstat, fd, &st) != 0) return;
  g_ownPipes[g_nextOwn.fetch_add(1) % kOwnPipes].store(st.st_ino, std::memory_order_relaxed);
}

}  // namespace plat

uint16_t PlatPipeSlots(uint16_t hf, uint32_t* slots) {
  uint32_t bytes = 0;
  uint16_t rc = PlatPipeCapacity(hf, &bytes);
  if (rc != 0) return rc;
  *slots = bytes / static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  return 0;
}

uint16_t PlatSetPipeSlots(uint16_t hf, uint16_t slots) {
  if (!IsOwnPipe(hf)) return ERROR_ACCESS_DENIED;
  uint16_t budget = SlotBudget();
  if (slots > budget) slots = budget;
  long page = sysconf(_SC_PAGESIZE);
  long want = page * slots;
  uint32_t now = 0;
  uint16_t rc = PlatPipeCapacity(hf, &now);
  if (rc != 0) return rc;
  if (now >= want) return 0;
  if (fcntl(hf, F_SETPIPE_SZ, static_cast<int>(want)) < 0) return plat::LastError();
  return 0;
}
