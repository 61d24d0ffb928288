// Keyboard and screen: the controlling terminal, never standard input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/internal.h"

namespace {

int g_tty = -1;
int g_ttyErr = 0;
std::once_flag g_ttyOnce;

void OpenTty() {
  g_tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_tty < 0) g_ttyErr = errno;
}

// The settings to put back if a signal ends the program while the terminal is in raw mode.
termios g_saved;
std::atomic<bool> g_raw{false};
constexpr int kRestoreSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
constexpr size_t kSignals = sizeof kRestoreSignals / sizeof kRestoreSignals[0];
struct sigaction g_oldActions[kSignals];

void RestoreOnSignal(int sig) {
  if (g_raw.load()) tcsetattr(g_tty, TCSANOW, &g_saved);
  for (size_t i = 0; i < kSignals; ++i)
    if (kRestoreSignals[i] == sig) sigaction(sig, &g_oldActions[i], nullptr);
  raise(sig);
}

// Raw mode: no line editing, no echo; signals from the keyboard still work.
bool EnterRaw(cc_t vmin) {
  if (tcgetattr(g_tty, &g_saved) != 0) return false;
  termios raw = g_saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = vmin;
  raw.c_cc[VTIME] = 0;
  struct sigaction sa {};
  sa.sa_handler = RestoreOnSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kSignals; ++i)
    sigaction(kRestoreSignals[i], &sa, &g_oldActions[i]);
  g_raw.store(true);
  if (tcsetattr(g_tty, TCSANOW, &raw) != 0) {
    g_raw.store(false);
    for (size_t i = 0; i < kSignals; ++i)
      sigaction(kRestoreSignals[i], &g_oldActions[i], nullptr);
    return false;
  }
  return true;
}

void LeaveRaw() {
  tcsetattr(g_tty, TCSANOW, &g_saved);
  g_raw.store(false);
  for (size_t i = 0; i < kSignals; ++i)
    sigaction(kRestoreSignals[i], &g_oldActions[i], nullptr);
}

// Writes all of text to fd; 0 or the error.
uint16_t WriteAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = plat::Retry([&] { return write(fd, text, n); }, fd, POLLOUT);
    if (w < 0) return plat::LastError();
    text += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

void Echo(const char* s, size_t n) { WriteAll(g_tty, s, n); }

// One byte from the terminal: 1 read, 0 nothing (no-wait mode), -1 failure or hang-up.
int ReadByte(unsigned char* c) {
  ssize_t n = plat::Retry([&] { return read(g_tty, c, 1); }, g_tty, POLLIN);
  return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace

namespace plat {

int TtyFd() {
  std::call_once(g_ttyOnce, OpenTty);
  if (g_tty < 0) errno = g_ttyErr;
  return g_tty;
}

}  // namespace plat

uint16_t KbdStringIn(char* buf, STRINGINBUF* length, uint16_t /*wait*/, uint16_t /*hkbd*/) {
  if (plat::TtyFd() < 0) return plat::LastError();
  if (!EnterRaw(1)) return plat::LastError();
  uint16_t n = 0;
  uint16_t rc = 0;
  for (;;) {
    unsigned char c;
    int r = ReadByte(&c);
    if (r <= 0) {
      rc = r < 0 ? plat::LastError() : ERROR_GEN_FAILURE;
      if (n > 0) rc = 0;  // a hang-up ends the line that was typed
      break;
    }
    if (c == '\r' || c == '\n') break;  // Enter: not echoed, the caller ends the line
    if (c == 0x7F || c == 0x08) {
      if (n > 0) {
        --n;
        Echo("\b \b", 3);
      }
      continue;
    }
    if (n < length->cb) {
      buf[n++] = static_cast<char>(c);
      Echo(reinterpret_cast<const char*>(&c), 1);
    }
  }
  LeaveRaw();
  if (rc != 0) return rc;
  length->cchIn = n;
  return 0;
}

uint16_t KbdCharIn(KBDKEYINFO* key, uint16_t wait, uint16_t /*hkbd*/) {
  if (plat::TtyFd() < 0) return plat::LastError();
  if (!EnterRaw(wait == 0 ? 1 : 0)) return plat::LastError();
  unsigned char c = 0;
  int r = ReadByte(&c);
  uint16_t rc = r < 0 ? plat::LastError() : 0;
  LeaveRaw();
  if (rc != 0) return rc;
  *key = KBDKEYINFO{};
  if (r == 1) {
    key->chChar = c;
    key->fbStatus = 0x40;
  }
  return 0;
}

uint16_t VioWrtTTY(const char* text, uint16_t cb, uint16_t /*hvio*/) {
  int fd = plat::TtyFd();
  if (fd < 0) fd = 2;
  return WriteAll(fd, text, cb);
}
