// Keyboard and screen: the controlling terminal, never standard input. KbdStringIn edits
// its line itself, as readline's users expect, in the terminal's non-canonical mode: the
// line editor (lineedit.h) edits, this file reads the terminal for it and writes its screen.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/internal.h"
#include "platform/session/session.h"
#include "platform/lineedit.h"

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
// Set when we go on after a stop while a line is read: the screen may have changed, so the
// line is shown again.
std::atomic<bool> g_redraw{false};
// The signals that would end the program, or stop it from the keyboard, put the terminal back
// first (plat::SigPutsTerminalBack); their dispositions before the prompt, by their rows in
// plat::kSignals.
constexpr size_t kRows = sizeof plat::kSignals / sizeof plat::kSignals[0];
struct sigaction g_oldActions[kRows];
struct sigaction g_ourAction;

bool PutsBack(size_t row) { return plat::SigPutsTerminalBack(plat::kSignals[row]); }

// Our handler in place of the signals' own while the terminal is raw, or theirs back.
void TakeSignals() {
  for (size_t i = 0; i < kRows; ++i)
    if (PutsBack(i)) sigaction(plat::kSignals[i].sig, &g_ourAction, &g_oldActions[i]);
}

void GiveSignalsBack() {
  for (size_t i = 0; i < kRows; ++i)
    if (PutsBack(i)) sigaction(plat::kSignals[i].sig, &g_oldActions[i], nullptr);
}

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
  while (i < kRows && !(plat::kSignals[i].sig == sig && PutsBack(i))) ++i;
  if (i == kRows) return;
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
  TakeSignals();
  g_raw.store(true);
  if (tcsetattr(g_tty, TCSANOW, &raw) != 0) {
    g_raw.store(false);
    GiveSignalsBack();
    return false;
  }
  return true;
}

void LeaveRaw() {
  g_raw.store(false);
  tcsetattr(g_tty, TCSANOW, &g_saved);
  GiveSignalsBack();
}

// Writes all of text to fd; 0 or the error.
uint16_t WriteAll(int fd, const char* text, size_t n) {
  size_t written = 0;
  return plat::WriteWhole(fd, text, n, &written);
}

void Echo(const char* s, size_t n) { WriteAll(g_tty, s, n); }

// What VioWrtTTY gave the terminal since its last line end: the prompt before a line is
// read, which the line editor shows again with the line after a stop. The last kTailBytes
// are kept; cut says that more came before them.
constexpr size_t kTailBytes = 512;
struct Tail {
  char bytes[kTailBytes];
  size_t n = 0;
  bool cut = false;
};
Tail g_tail;
std::mutex g_tailLock;

void NoteWritten(const char* text, size_t n) {
  std::lock_guard<std::mutex> hold(g_tailLock);
  const void* lf = memrchr(text, '\n', n);
  if (lf != nullptr) {
    size_t after = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
    text += after;
    n -= after;
    g_tail.n = 0;
    g_tail.cut = false;
  }
  if (g_tail.n + n > kTailBytes) {
    size_t keep = n >= kTailBytes ? 0 : kTailBytes - n;
    std::memmove(g_tail.bytes, g_tail.bytes + g_tail.n - keep, keep);
    g_tail.n = keep;
    text += n - (kTailBytes - keep);
    n = kTailBytes - keep;
    g_tail.cut = true;
  }
  std::memcpy(g_tail.bytes + g_tail.n, text, n);
  g_tail.n += n;
}

// A copy of the tail, to use without the lock.
Tail TailNow() {
  std::lock_guard<std::mutex> hold(g_tailLock);
  return g_tail;
}

// A read of a line is over: what the terminal shows after the prompt is no longer the
// prompt's alone.
void ForgetTail() {
  std::lock_guard<std::mutex> hold(g_tailLock);
  g_tail.n = 0;
  g_tail.cut = false;
}

// Bytes taken from the terminal ahead of their reader (a look past a CR, type-ahead met
// while the terminal answered a question), given out first, in order.
unsigned char g_held[4096];
size_t g_heldCount = 0;

void Hold(unsigned char c) {
  if (g_heldCount < sizeof g_held) g_held[g_heldCount++] = c;
}

// A line ended by CR: an LF right after it (a CR LF typed or pasted) belongs to that line
// end and is dropped. One that is there already is taken at once, so that it is not left
// for the next reader of the terminal; one that comes later is dropped by the next read
// here. A byte taken in its place is kept for that read.
bool g_afterCr = false;

void TakeLineFeed() {
  g_afterCr = true;
  if (g_heldCount > 0) {
    if (g_held[0] == '\n') {
      std::memmove(g_held, g_held + 1, --g_heldCount);
    }
    g_afterCr = false;
    return;
  }
  pollfd p{g_tty, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  unsigned char c;
  if (plat::Retry([&] { return read(g_tty, &c, 1); }) != 1) return;
  g_afterCr = false;
  if (c != '\n') Hold(c);
}

// One byte from the terminal: 1 read, 0 nothing (no-wait mode), -1 failure or hang-up.
// The same from the terminal itself, past the bytes held.
int ReadFromTerminal(unsigned char* c) {
  for (;;) {
    ssize_t n = plat::Retry([&] { return read(g_tty, c, 1); }, g_tty, POLLIN);
    if (n < 0) return -1;
    if (n == 0) return 0;
    bool dropped = g_afterCr && *c == '\n';
    g_afterCr = false;
    if (!dropped) return 1;
  }
}

int ReadByte(unsigned char* c) {
  if (g_heldCount > 0) {
    *c = g_held[0];
    std::memmove(g_held, g_held + 1, --g_heldCount);
    return 1;
  }
  return ReadFromTerminal(c);
}

// ---- the keyboard's line ----
//
// KbdStringIn reads keys for the line editor (lineedit.h) and sends the screen what it
// answers: the editor knows the line and the screen, the terminal's reads and questions are
// made here.

constexpr int kEscapeWaitMs = 100;  // how long an Esc waits for the rest of a key's sequence
constexpr int kAnswerWaitMs = 200;  // how long the terminal's answer to a question is awaited

// The editor's writes of one call, sent to the terminal after it: room for the longest line
// after the longest prompt kept.
char g_screen[plat::LedRoom(UINT16_MAX, kTailBytes)];

plat::LedOut Screen() {
  plat::LedOut out;
  out.bytes = g_screen;
  out.cap = sizeof g_screen;
  return out;
}

void Send(const plat::LedOut& out) { Echo(out.bytes, out.n); }

// Waits at most ms (-1: for ever) for a byte of the terminal, the bytes held first unless
// held is false: 1 there, 0 not in time, -1 a failure (errno tells it), -2 the end of data
// (a hang-up). A stop and continue meanwhile shows the line l again.
int ReadWithin(plat::LedLine* l, unsigned char* c, int ms, bool held = true);

// Where the screen's cursor is (row and column from 0), by the terminal's answer to
// "ESC [ 6 n" (ESC [ row ; col R); keys that come before the answer are kept for later.
// False when it does not answer.
bool AskPosition(int* row, int* column) {
  Echo("\x1b[6n", 4);
  unsigned char seq[16];
  size_t k = 0;
  for (;;) {
    unsigned char c;
    if (ReadWithin(nullptr, &c, kAnswerWaitMs, false) != 1) {
      for (size_t i = 0; i < k; ++i) Hold(seq[i]);
      return false;
    }
    seq[k++] = c;
    bool fits = k == 1   ? c == 0x1b
                : k == 2 ? c == '['
                         : (c >= '0' && c <= '9') || c == ';' || (c == 'R' && k > 3);
    if (fits && c == 'R') break;
    if (!fits || k == sizeof seq) {  // a key typed ahead, not the answer: kept for later
      for (size_t i = 0; i < k; ++i) Hold(seq[i]);
      k = 0;
    }
  }
  int numbers[2] = {0, 0};
  int at = 0;
  for (size_t i = 2; i + 1 < k; ++i) {
    if (seq[i] == ';') ++at;
    else if (at < 2 && numbers[at] < 10000) numbers[at] = numbers[at] * 10 + (seq[i] - '0');
  }
  if (at != 1 || numbers[0] < 1 || numbers[1] < 1) return false;
  *row = numbers[0] - 1;
  *column = numbers[1] - 1;
  return true;
}

// The terminal's size and the cursor's place, where the terminal tells them (not a dumb
// terminal): false when it does not.
bool Ask(plat::LedWhere* w) {
  winsize ws{};
  const char* term = std::getenv("TERM");
  if (ioctl(g_tty, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  if (!AskPosition(&w->row, &w->column)) return false;
  w->width = ws.ws_col;
  w->height = ws.ws_row;
  return true;
}

// Where a line begins: at the cursor, on a screen of the terminal's size; without rows
// where the terminal tells nothing.
plat::LedWhere Place() {
  plat::LedWhere w;
  if (!Ask(&w)) w = plat::LedWhere{};
  return w;
}

// After a stop: the screen may have changed. The terminal is asked where the cursor is, and
// the editor shows the prompt and the line again from there; a terminal that answered is
// asked again where the line begins after the prompt, one that did not is not asked again.
void Redraw(plat::LedLine& l) {
  g_redraw.store(false);
  Tail prompt = TailNow();
  plat::LedWhere w;
  bool told = Ask(&w);
  plat::LedOut out = Screen();
  plat::LedRedrawPrompt(&l, prompt.bytes, prompt.n, prompt.cut, told ? &w : nullptr, &out);
  Send(out);
  out = Screen();
  plat::LedRedrawLine(&l, told ? Place() : plat::LedWhere{}, &out);
  Send(out);
}

int ReadWithin(plat::LedLine* l, unsigned char* c, int ms, bool held) {
  for (;;) {
    // The line shown again first; then the keys held, those met while the terminal
    // answered included, ahead of any that the terminal has now.
    while (l != nullptr && g_redraw.load()) Redraw(*l);
    if (held && g_heldCount > 0) return ReadByte(c);
    pollfd p{g_tty, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return 0;
    int got = ReadFromTerminal(c);
    return got == 1 ? 1 : got == 0 ? -2 : -1;
  }
}

// The error of a read that failed (r below 0).
uint16_t ReadError(int r) {
  uint16_t error = r == -1 ? plat::LastError() : ERROR_GEN_FAILURE;
  return error == 0 ? ERROR_GEN_FAILURE : error;
}

// The next key of the line l: its first byte awaited for ever, the rest of a sequence or a
// character only as long as kEscapeWaitMs. A byte that turns out to begin the next key is
// kept in *next (-1: none) for the next call. 0, or the error of a read that failed.
uint16_t NextKey(plat::LedLine& l, int* next, plat::LedKey* key) {
  plat::LedDecoder d;
  for (bool first = true;; first = false) {
    unsigned char c;
    if (*next >= 0) {
      c = static_cast<unsigned char>(*next);
      *next = -1;
    } else {
      int r = ReadWithin(&l, &c, first ? -1 : kEscapeWaitMs);
      if (r == 0 && !first) {
        *key = plat::LedDecodeEnd(&d);
        return 0;
      }
      if (r != 1) return ReadError(r < 0 ? r : -2);
    }
    plat::LedStep step = plat::LedDecode(&d, c, key);
    if (step == plat::LedStep::More) continue;
    if (step == plat::LedStep::KeyBefore) *next = c;
    else if (c == '\r') TakeLineFeed();  // Enter by CR
    return 0;
  }
}

}  // namespace

namespace plat {

void KbdContinued() {
  if (g_raw.load()) g_redraw.store(true);
  ReapplyRaw();
}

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
  g_redraw.store(false);
  plat::LedLine l;
  plat::LedBegin(&l, buf, length->cb, Place());
  uint16_t rc = 0;
  int next = -1;
  for (bool done = false; !done;) {
    plat::LedKey k;
    rc = NextKey(l, &next, &k);
    if (rc != 0) {
      if (l.n > 0) rc = 0;  // a hang-up ends the line that was typed
      break;
    }
    plat::LedOut out = Screen();
    done = plat::LedKeyIn(&l, k, &out);
    Send(out);
  }
  if (rc == 0) {  // the caller's line end comes after the whole line
    plat::LedOut out = Screen();
    plat::LedEnd(&l, &out);
    Send(out);
  }
  ForgetTail();
  LeaveRaw();
  if (rc != 0) return rc;
  length->cchIn = l.n;
  return 0;
}

uint16_t KbdCharIn(KBDKEYINFO* key, uint16_t wait, uint16_t /*hkbd*/) {
  if (plat::TtyFd() < 0) return plat::LastError();
  if (!EnterRaw(wait == KBD_WAIT ? 1 : 0)) return plat::LastError();
  unsigned char c = 0;
  int r = ReadByte(&c);
  uint16_t rc = r < 0 ? plat::LastError() : 0;
  LeaveRaw();
  if (rc != 0) return rc;
  *key = KBDKEYINFO{};
  if (r == 1) {
    key->chChar = c;
    key->fbStatus = KBD_FINAL_CHAR;
  }
  return 0;
}

uint16_t VioWrtTTY(const char* text, uint16_t cb, uint16_t /*hvio*/) {
  int fd = plat::TtyFd();
  if (fd < 0) fd = 2;
  uint16_t rc = WriteAll(fd, text, cb);
  if (rc == 0 && fd == g_tty) NoteWritten(text, cb);
  return rc;
}
