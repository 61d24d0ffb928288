// Keyboard and screen: the controlling terminal, never standard input.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

// The settings to put back if a signal ends the program while the terminal is in raw mode,
// and the raw ones to take up again when it goes on after a stop.
termios g_saved;
termios g_rawSettings;
std::atomic<bool> g_raw{false};
// The signals that a program can catch and that end it, or stop it from the keyboard.
constexpr int kRestoreSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP,
                                   SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP};
constexpr size_t kSignals = sizeof kRestoreSignals / sizeof kRestoreSignals[0];
struct sigaction g_oldActions[kSignals];
struct sigaction g_ourAction;

// The raw settings again, when we are in the terminal's foreground (from the background
// the change would stop us).
void ReapplyRaw() {
  if (g_raw.load() && tcgetpgrp(g_tty) == getpgrp()) tcsetattr(g_tty, TCSANOW, &g_rawSettings);
}

// The terminal as it was, then the signal as it was before the prompt: the program may
// end or stop by it. If it goes on (the signal was caught or ignored, or the stop is
// over), the prompt takes its raw mode up again.
void RestoreOnSignal(int sig) {
  int saved = errno;
  if (g_raw.load()) tcsetattr(g_tty, TCSANOW, &g_saved);
  size_t i = 0;
  while (i < kSignals && kRestoreSignals[i] != sig) ++i;
  if (i == kSignals) return;
  plat::SigTakeOnce(sig, g_oldActions[i], nullptr);
  if (g_raw.load()) sigaction(sig, &g_ourAction, nullptr);
  ReapplyRaw();
  errno = saved;
}

// Raw mode: no line editing, no echo; signals from the keyboard still work.
bool EnterRaw(cc_t vmin) {
  if (tcgetattr(g_tty, &g_saved) != 0) return false;
  termios raw = g_saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = vmin;
  raw.c_cc[VTIME] = 0;
  g_rawSettings = raw;
  plat::SigWatchContinue();
  g_ourAction = {};
  g_ourAction.sa_handler = RestoreOnSignal;
  sigemptyset(&g_ourAction.sa_mask);
  for (size_t i = 0; i < kSignals; ++i)
    sigaction(kRestoreSignals[i], &g_ourAction, &g_oldActions[i]);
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
  g_raw.store(false);
  tcsetattr(g_tty, TCSANOW, &g_saved);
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

// A line ended by CR: an LF right after it (a CR LF typed or pasted) belongs to that line
// end and is dropped. One that is there already is taken at once, so that it is not left
// for the next reader of the terminal; one that comes later is dropped by the next read
// here. A byte taken in its place is kept for that read.
bool g_afterCr = false;
int g_held = -1;

void TakeLineFeed() {
  g_afterCr = true;
  pollfd p{g_tty, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  unsigned char c;
  if (plat::Retry([&] { return read(g_tty, &c, 1); }) != 1) return;
  g_afterCr = false;
  if (c != '\n') g_held = c;
}

// One byte from the terminal: 1 read, 0 nothing (no-wait mode), -1 failure or hang-up.
int ReadByte(unsigned char* c) {
  if (g_held >= 0) {
    *c = static_cast<unsigned char>(g_held);
    g_held = -1;
    return 1;
  }
  for (;;) {
    ssize_t n = plat::Retry([&] { return read(g_tty, c, 1); }, g_tty, POLLIN);
    if (n < 0) return -1;
    if (n == 0) return 0;
    bool dropped = g_afterCr && *c == '\n';
    g_afterCr = false;
    if (!dropped) return 1;
  }
}

}  // namespace

namespace plat {

void KbdContinued() { ReapplyRaw(); }

int TtyFd() {
  std::call_once(g_ttyOnce, OpenTty);
  if (g_tty < 0) errno = g_ttyErr;
  return g_tty;
}

}  // namespace plat

#ifdef KESTRAVO_FUZZ_HOOKS
uint16_t (*PlatFuzzKeyboardLine)(char* buf, uint16_t cap, uint16_t* count) = nullptr;
#endif

uint16_t KbdStringIn(char* buf, STRINGINBUF* length, uint16_t /*wait*/, uint16_t /*hkbd*/) {
#ifdef KESTRAVO_FUZZ_HOOKS
  if (PlatFuzzKeyboardLine != nullptr) return PlatFuzzKeyboardLine(buf, length->cb, &length->cchIn);
#endif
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
    if (c == '\r' || c == '\n') {  // Enter: not echoed, the caller ends the line
      if (c == '\r') TakeLineFeed();
      break;
    }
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
