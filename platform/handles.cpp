// Handles: reads and writes that behave as on blocking handles, close, duplicate, pipes and
// the handle state word.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/faults.h"
#include "platform/internal.h"
#include "platform/session/session.h"

namespace {

constexpr uint16_t kStateAccessWrite = 1;
constexpr uint16_t kStateAccessReadWrite = 2;

// A read of the terminal from the background must not stop the whole process: with
// SIGTTIN blocked in the reading thread it answers EIO instead, and the read waits until
// we are in the foreground again. Blocked once per thread, at its first read.
thread_local bool t_ttinBlocked = false;

void BlockTtin() {
  plat::MaskSignal(SIG_BLOCK, SIGTTIN);
  t_ttinBlocked = true;
}

}  // namespace

namespace plat {

void WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  Retry([&] { return poll(&p, 1, -1); });
}

}  // namespace plat

// Reads and writes go to the bare system calls, without the C library's wrappers: they are
// the relays' copy path.
uint16_t DosRead(uint16_t hf, void* buf, uint16_t cb, uint16_t* bytesRead) {
  FAULT_POINT("DosRead");
  if (!t_ttinBlocked) BlockTtin();
  ssize_t n;
  bool again = false;  // tried again once in the foreground without having waited
  for (;;) {
    // A read that a stop of ours cut short (as PID 1) waits for the continue first.
    n = plat::Retry([&] {
      plat::SigAwaitPlayedStop(hf);
      return syscall(SYS_read, hf, buf, cb);
    }, hf, POLLIN);
    if (n >= 0 || errno != EIO) break;
    // The master of a pseudo-terminal whose other side is closed everywhere: its end of data,
    // once what was written before has been read.
    unsigned ptyNumber = 0;
    if (ioctl(hf, TIOCGPTN, &ptyNumber) == 0) {
      n = 0;
      break;
    }
    // The EIO of a read from the background, or a real one: only the first is waited out.
    int waited = plat::SigWaitForeground(hf);
    if (waited < 0 || (waited == 0 && again)) {
      errno = EIO;
      break;
    }
    again = waited == 0;
  }
  if (n < 0) return plat::LastError();
  *bytesRead = static_cast<uint16_t>(n);
  return 0;
}

namespace plat {

uint16_t WriteWhole(int fd, const void* buf, size_t n, size_t* written) {
  // Every byte, or a real error: a signal that cuts a write short makes us write the rest.
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  uint16_t rc = 0;
  do {  // once at least: a write of nothing still answers for the handle
    ssize_t w = Retry([&] { return syscall(SYS_write, fd, p + done, n - done); }, fd, POLLOUT);
    if (w < 0) {
      rc = LastWriteError(fd);
      break;
    }
    if (w == 0) break;
    done += static_cast<size_t>(w);
  } while (done < n);
  *written = done;
  return rc;
}

}  // namespace plat

uint16_t DosWrite(uint16_t hf, const void* buf, uint16_t cb, uint16_t* bytesWritten) {
  FAULT_POINT("DosWrite");
  // An error after some bytes reports those bytes (a full disk is then a short count); a
  // reader that has gone is its error whenever it comes.
  size_t done = 0;
  uint16_t rc = plat::WriteWhole(hf, buf, cb, &done);
  if (rc != 0 && (done == 0 || rc == ERROR_BROKEN_PIPE)) return rc;
  *bytesWritten = static_cast<uint16_t>(done);
  return 0;
}

uint16_t DosClose(uint16_t hf) {
  FAULT_POINT("DosClose");
  if (close(hf) != 0) return plat::LastCloseError();
  return 0;
}

uint16_t DosDupHandle(uint16_t hf, uint16_t* newHandle) {
  FAULT_POINT("DosDupHandle");
  int fd;
  if (*newHandle == HANDLE_ANY) {
    fd = plat::Retry([&] { return dup(hf); });
  } else if (hf == *newHandle) {
    // dup2 of a handle onto itself does nothing: only whether it is open is answered.
    return fcntl(hf, F_GETFD) == -1 ? plat::LastError() : 0;
  } else {
    fd = plat::Retry([&] { return dup2(hf, *newHandle); });
  }
  if (fd < 0) return plat::LastError();
  if (fd > HANDLE_MAX) {
    close(fd);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  *newHandle = static_cast<uint16_t>(fd);
  return 0;
}

uint16_t DosMakePipe(uint16_t* readHandle, uint16_t* writeHandle, uint16_t /*size*/) {
  FAULT_POINT("DosMakePipe");
  // The size is a hint that Linux does not need: its pipes hold 64 KiB.
  int fds[2];
  if (pipe(fds) != 0) return plat::LastError();
  if (fds[0] > HANDLE_MAX || fds[1] > HANDLE_MAX) {
    close(fds[0]);
    close(fds[1]);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  plat::NotePipeMade(fds[0]);
  *readHandle = static_cast<uint16_t>(fds[0]);
  *writeHandle = static_cast<uint16_t>(fds[1]);
  return 0;
}

uint16_t PlatAwaitReadable(uint16_t hf, uint32_t us, bool* ready) {
  // The thread's timers are kept to the microsecond (the default slack is 50 us): a wait that
  // is to end just before data comes must not end just after it.
  thread_local bool fine = false;
  if (!fine) fine = prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
  pollfd p{hf, POLLIN, 0};
  timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  int n = ppoll(&p, 1, &ts, nullptr);
  if (n < 0 && errno != EINTR) return plat::LastError();
  if (n > 0 && (p.revents & POLLNVAL) != 0) return ERROR_INVALID_HANDLE;
  *ready = n > 0;
  return 0;
}

// What waits in a pipe, as much as 16 bits tell (PlatPipeContent tells all of it).
uint16_t DosPeekPipe(uint16_t hf, uint16_t* bytesAvail) {
  uint32_t n = 0;
  uint16_t rc = PlatPipeContent(hf, &n);
  if (rc == 0) *bytesAvail = n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
  return rc;
}

uint16_t DosQFHandState(uint16_t hf, uint16_t* state) {
  FAULT_POINT("DosQFHandState");
  int fl = fcntl(hf, F_GETFL);
  if (fl == -1) return plat::LastError();
  int fd = fcntl(hf, F_GETFD);
  if (fd == -1) return plat::LastError();
  uint16_t s = 0;
  switch (fl & O_ACCMODE) {
    case O_WRONLY: s = kStateAccessWrite; break;
    case O_RDWR: s = kStateAccessReadWrite; break;
    default: s = 0; break;
  }
  if (fd & FD_CLOEXEC) s |= HANDLE_NO_INHERIT;
  *state = s;
  return 0;
}

uint16_t DosSetFHandState(uint16_t hf, uint16_t state) {
  FAULT_POINT("DosSetFHandState");
  // Only the inheritance bit can change on an open descriptor; the others are ignored. The
  // close-on-exec flag is a descriptor's only flag: it is set in one call.
  if (fcntl(hf, F_SETFD, (state & HANDLE_NO_INHERIT) ? FD_CLOEXEC : 0) == -1) return plat::LastError();
  return 0;
}
