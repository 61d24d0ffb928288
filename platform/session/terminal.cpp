// Terminals for child sessions: a pseudo-terminal made for a program (its screen of its own),
// and our own terminal while a program runs on one: raw, so that keys reach the program as
// bytes, its size followed, and put back at every end, stop and continue.
//
// Our terminal's settings are read and set by the bare ioctl, in the kernel's own record, so
// that the handlers of signals and the keeper (which shares our memory and descriptors, and
// puts our terminal back after our death) can set them with one system call each.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/faults.h"
#include "platform/internal.h"
#include "platform/session/session.h"

namespace {

// The kernel's record of a terminal's settings (TCGETS, TCSETS).
struct KernelTermios {
  uint32_t iflag, oflag, cflag, lflag;
  uint8_t line;
  uint8_t cc[19];
};

// The terminals that we made for programs, by the device of their program's side: a session
// started with one on handle 0 gets it as its controlling terminal.
constexpr int kOwnTerminals = 16;
std::atomic<unsigned long> g_ownTerminals[kOwnTerminals];
std::atomic<unsigned> g_nextOwn{0};

// Our terminal while a program runs on one of ours (-1: none), its settings before, the raw
// ones, whether the raw ones are on now, and the program's master.
std::atomic<int> g_ours{-1};
std::atomic<int> g_master{-1};
KernelTermios g_saved;
KernelTermios g_raw;
std::atomic<bool> g_rawOn{false};

CHILD_SIDE long Ioctl(int fd, unsigned long request, const void* arg) {
  return plat::RawSyscall(SYS_ioctl, fd, static_cast<long>(request), reinterpret_cast<long>(arg), 0, 0, 0);
}

// Whether we are in the foreground of our terminal (a change of its settings from the
// background would stop us).
bool InForeground(int fd) {
  pid_t fg = tcgetpgrp(fd);
  if (fg != 0 || getpgrp() != 0) return fg > 0 && fg == getpgrp();
  // As PID 1 of a namespace that a shell made, the groups outside read 0: a read of no bytes
  // tells, without taking any, answering EIO from the background (SIGTTIN held off here).
  sigset_t ttin, old;
  sigemptyset(&ttin);
  sigaddset(&ttin, SIGTTIN);
  pthread_sigmask(SIG_BLOCK, &ttin, &old);
  char none;
  long r = plat::RawSyscall(SYS_read, fd, reinterpret_cast<long>(&none), 0, 0, 0, 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return r == 0;
}

// Sets the settings with SIGTTOU held off, so that a put back from the background is made
// instead of stopping us. Async-signal-safe.
void SetSettings(int fd, const KernelTermios& t) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  while (Ioctl(fd, TCSETS, &t) == -EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The program's window size from ours.
void CopySize(int ours, int master) {
  winsize ws{};
  if (Ioctl(ours, TIOCGWINSZ, &ws) == 0) Ioctl(master, TIOCSWINSZ, &ws);
}

}  // namespace

uint16_t PlatIsTerminal(uint16_t hf, bool* terminal) {
  KernelTermios t{};
  long r = Ioctl(hf, TCGETS, &t);
  if (r == -EBADF) return ERROR_INVALID_HANDLE;
  *terminal = r == 0;
  return 0;
}

uint16_t PlatMakeTerminal(uint16_t* master, uint16_t* terminal, uint16_t settings, uint16_t sizeFrom) {
  FAULT_POINT("PlatMakeTerminal");
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return plat::LastError();
  char name[64];
  int s = -1;
  if (grantpt(m) == 0 && unlockpt(m) == 0 && ptsname_r(m, name, sizeof name) == 0)
    s = plat::Retry([&] { return open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); });
  if (s < 0) {
    uint16_t rc = plat::LastError();
    close(m);
    return rc;
  }
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    if (settings & PLAT_TERM_NO_ECHO) t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    if (settings & PLAT_TERM_BYTES_AS_IS) t.c_oflag &= static_cast<tcflag_t>(~OPOST);
    tcsetattr(s, TCSANOW, &t);
  }
  if (sizeFrom != HANDLE_ANY) CopySize(sizeFrom, m);
  if (m > HANDLE_MAX || s > HANDLE_MAX) {
    close(m);
    close(s);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  struct stat st;
  if (fstat(s, &st) == 0)
    g_ownTerminals[g_nextOwn.fetch_add(1) % kOwnTerminals].store(st.st_rdev, std::memory_order_relaxed);
  *master = static_cast<uint16_t>(m);
  *terminal = static_cast<uint16_t>(s);
  return 0;
}

uint16_t PlatFollowTerminal(uint16_t ours, uint16_t master) {
  FAULT_POINT("PlatFollowTerminal");
  KernelTermios t{};
  if (Ioctl(ours, TCGETS, &t) != 0) return plat::LastError();
  g_saved = t;
  // As cfmakeraw: no line editing, no echo, no signals from keys, bytes as they come, and no
  // output processing (the program's terminal does its own).
  t.iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.oflag &= ~static_cast<uint32_t>(OPOST);
  t.lflag &= ~static_cast<uint32_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.cflag &= ~static_cast<uint32_t>(CSIZE | PARENB);
  t.cflag |= CS8;
  t.cc[VMIN] = 1;
  t.cc[VTIME] = 0;
  g_raw = t;
  g_master.store(master);
  g_ours.store(ours);
  plat::SigPassToSessions();  // the resize and the continue reach TermContinued, TermResized
  CopySize(ours, master);
  if (InForeground(ours)) {
    g_rawOn.store(true);
    SetSettings(ours, g_raw);
  }
  return 0;
}

void PlatLeaveTerminal() { plat::TermPutBack(true); }

uint16_t PlatTerminalEndOfInput(uint16_t master, bool midLine) {
  unsigned number = 0;
  if (Ioctl(master, TIOCGPTN, &number) != 0) return 0;  // no master: its close is its end
  KernelTermios t{};
  long r = Ioctl(master, TCGETS, &t);
  if (r != 0) return PlatErrorFromErrno(static_cast<int>(-r));
  // In canonical mode a line in the making is ended by one end-of-file character, and the
  // end of input is a second one on an empty line.
  char eof[2] = {static_cast<char>(t.cc[VEOF]), static_cast<char>(t.cc[VEOF])};
  uint16_t written = 0;
  return DosWrite(master, eof, midLine ? 2 : 1, &written);
}

bool PlatHangUpTerminal(uint16_t hf) {
  unsigned number = 0;
  if (Ioctl(hf, TIOCGPTN, &number) != 0) return false;
  plat::SigHangUpSessions();
  // Others hold the master too (the input's relay, our own copy): closing ours would not hang
  // the program's side up, and a terminal that nobody reads would fill for ever.
  char buf[4096];
  for (;;) {
    long n = plat::RawSyscall(SYS_read, hf, reinterpret_cast<long>(buf), sizeof buf, 0, 0, 0);
    if (n == -EINTR) continue;
    if (n <= 0) break;  // the end of data: the program's side is closed everywhere (EIO)
  }
  return true;
}

namespace plat {

bool TermOwnTerminal(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  for (const auto& t : g_ownTerminals)
    if (t.load(std::memory_order_relaxed) == st.st_rdev) return true;
  return false;
}

bool TermFollowing() { return g_ours.load() >= 0; }

void TermPutBack(bool forGood) {
  int fd = forGood ? g_ours.exchange(-1) : g_ours.load();
  if (fd < 0) return;
  if (g_rawOn.exchange(false)) SetSettings(fd, g_saved);
}

void TermRawAgain() {
  int fd = g_ours.load();
  if (fd >= 0 && InForeground(fd)) {
    g_rawOn.store(true);
    SetSettings(fd, g_raw);
  }
}

bool TermContinued() {
  int fd = g_ours.load();
  int master = g_master.load();
  if (fd < 0 || master < 0) return false;
  TermRawAgain();
  // The program's size from ours; the resize signal that has it draw its screen again, even
  // if the size is the same, is the caller's to send (the terminal's own signal request takes
  // only the signals of keys).
  CopySize(fd, master);
  return true;
}

void TermResized() {
  int fd = g_ours.load();
  int master = g_master.load();
  if (fd >= 0 && master >= 0) CopySize(fd, master);
}

CHILD_SIDE void TermPutBackForKeeper() {
  int fd = *reinterpret_cast<volatile int*>(&g_ours);
  bool on = *reinterpret_cast<volatile bool*>(&g_rawOn);
  if (fd >= 0 && on) Ioctl(fd, TCSETS, &g_saved);
}

}  // namespace plat
