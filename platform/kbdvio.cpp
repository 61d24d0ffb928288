// Keyboard and screen: the controlling terminal, never standard input. KbdStringIn edits
// its line itself, as readline's users expect, in the terminal's non-canonical mode.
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
  while (n > 0) {
    ssize_t w = plat::Retry([&] { return write(fd, text, n); }, fd, POLLOUT);
    if (w < 0) return plat::LastError();
    text += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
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

// ---- the line editor of KbdStringIn ----
//
// The line is bytes; a character is a UTF-8 sequence (a lead byte and its continuation bytes)
// and takes one column. The screen shows the line from the column where the call began, with
// the cursor at the character where the next key acts. Moves use backspaces and the line's
// own characters; where the terminal tells its width and where the line starts, they also
// go up and down across the rows that a long line wraps onto. After a stop the prompt and
// the line are shown again, once.

constexpr int kEscapeWaitMs = 100;  // how long an Esc waits for the rest of a key's sequence
constexpr int kAnswerWaitMs = 200;  // how long the terminal's answer to a question is awaited

struct Line {
  char* buf = nullptr;
  uint16_t cap = 0;
  uint16_t n = 0;    // bytes in the line
  uint16_t at = 0;   // the cursor, at a character's first byte
  int width = 0;     // the terminal's columns; 0 when unknown (no rows are counted)
  int height = 0;    // its rows; 0 when unknown (it is not known when it scrolls)
  int start = 0;     // the screen column where the line begins
  int top = 0;       // the screen row where it begins (above the screen once it scrolled off)
  int cursor = 0;    // the column of the line where the screen's cursor is
  int shown = 0;     // the columns of the line that the screen shows
};

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

uint16_t NextChar(const Line& l, uint16_t i) {
  if (i < l.n) ++i;
  while (i < l.n && IsContinuation(l.buf[i])) ++i;
  return i;
}

uint16_t PrevChar(const Line& l, uint16_t i) {
  if (i > 0) --i;
  while (i > 0 && IsContinuation(l.buf[i])) --i;
  return i;
}

// The columns of the bytes from..to of the line (their characters).
int Columns(const Line& l, uint16_t from, uint16_t to) {
  int c = 0;
  for (uint16_t i = from; i < to; ++i) c += IsContinuation(l.buf[i]) ? 0 : 1;
  return c;
}

void Bell() { Echo("\a", 1); }

void Put(const char* s) { Echo(s, std::strlen(s)); }

// "ESC [ count letter", a cursor move of the terminal.
void Step(int count, char letter) {
  if (count <= 0) return;
  char seq[16];
  int k = 0;
  seq[k++] = '\x1b';
  seq[k++] = '[';
  char digits[8];
  int d = 0;
  for (; count > 0 && d < 8; count /= 10) digits[d++] = static_cast<char>('0' + count % 10);
  while (d > 0) seq[k++] = digits[--d];
  seq[k++] = letter;
  Echo(seq, static_cast<size_t>(k));
}

// Writes bytes from..to of the line (the cursor stands at from's column) and then pad
// blanks; the cursor ends after them.
void Write(Line& l, uint16_t from, uint16_t to, int pad) {
  Echo(l.buf + from, to - from);
  l.cursor += Columns(l, from, to);
  for (int i = 0; i < pad; ++i) Echo(" ", 1);
  l.cursor += pad;
  // A write that filled its row to the last column leaves the terminal's cursor there until
  // the next character: it is put at the start of the next row, where the count has it.
  if (l.width > 0 && l.cursor > 0 && (l.start + l.cursor) % l.width == 0) Put("\r\n");
  // A row past the screen's last one has scrolled the screen up: the line begins higher.
  if (l.width > 0 && l.height > 0) {
    int row = l.top + (l.start + l.cursor) / l.width;
    if (row >= l.height) l.top -= row - (l.height - 1);
  }
}

// Puts the screen's cursor at byte i of the line.
void MoveTo(Line& l, uint16_t i) {
  int to = Columns(l, 0, i);
  if (l.width > 0) {
    int fromRow = (l.start + l.cursor) / l.width, toRow = (l.start + to) / l.width;
    int fromCol = (l.start + l.cursor) % l.width, toCol = (l.start + to) % l.width;
    Step(fromRow - toRow, 'A');
    Step(toRow - fromRow, 'B');
    Step(fromCol - toCol, 'D');
    Step(toCol - fromCol, 'C');
  } else if (to < l.cursor) {
    for (int k = l.cursor - to; k > 0; --k) Echo("\b", 1);
  } else if (to > l.cursor) {
    uint16_t from = 0;
    for (int c = 0; c < l.cursor && from < l.n; ++c) from = NextChar(l, from);
    Echo(l.buf + from, i - from);
  }
  l.cursor = to;
  l.at = i;
}

// The line has changed from byte from on: the screen shows it again from there (blanks over
// what it held beyond the new end), and the cursor goes to byte cursorAt.
void Show(Line& l, uint16_t from, uint16_t cursorAt) {
  MoveTo(l, from);  // over characters that are unchanged
  int total = Columns(l, 0, l.n);
  Write(l, from, l.n, l.shown > total ? l.shown - total : 0);
  l.shown = total;
  MoveTo(l, cursorAt);
}

// Removes bytes from..to of the line; the cursor goes to byte cursorAt of what is left.
void Edit(Line& l, uint16_t from, uint16_t to, uint16_t cursorAt) {
  if (from >= to) return;
  if (l.at > from) MoveTo(l, from);
  std::memmove(l.buf + from, l.buf + to, l.n - to);
  l.n = static_cast<uint16_t>(l.n - (to - from));
  Show(l, from, cursorAt);
}

// Waits at most ms (-1: for ever) for a byte of the terminal, the bytes held first unless
// held is false: 1 there, 0 not in time, -1 a failure (errno tells it), -2 the end of data
// (a hang-up). A stop and continue meanwhile shows the line l again.
int ReadWithin(Line* l, unsigned char* c, int ms, bool held = true);

// Where the screen's cursor is (row and column from 0), by the terminal's answer to
// "ESC [ 6 n" (ESC [ row ; col R); keys that come before the answer are kept for later.
// False when it does not answer.
bool AskPosition(int* row, int* column) {
  Put("\x1b[6n");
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
struct Where {
  int width = 0, height = 0, row = 0, column = 0;
};

bool Ask(Where* w) {
  winsize ws{};
  const char* term = std::getenv("TERM");
  if (ioctl(g_tty, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  if (!AskPosition(&w->row, &w->column)) return false;
  w->width = ws.ws_col;
  w->height = ws.ws_row;
  return true;
}

// Where the line begins: at the cursor, on a screen of the terminal's size; without rows
// where the terminal tells nothing.
void Place(Line& l) {
  Where w;
  if (!Ask(&w)) w = Where{};
  l.width = w.width;
  l.height = w.height;
  l.start = w.column;
  l.top = w.row;
}

void Begin(Line& l) {
  g_redraw.store(false);
  Place(l);
}

// The columns of a prompt as the terminal shows them: -1 unless it is known whole and
// holds only characters that take one column each.
int PromptColumns(const Tail& t) {
  if (t.cut) return -1;
  int columns = 0;
  for (size_t i = 0; i < t.n; ++i) {
    auto c = static_cast<unsigned char>(t.bytes[i]);
    if (c < 0x20 || c == 0x7F) return -1;
    columns += IsContinuation(t.bytes[i]) ? 0 : 1;
  }
  return columns;
}

// Puts the cursor, which stands at row and column of the screen, where the prompt of the
// line l began: back over its columns, or at the start of the line's first row where they
// cannot be counted; at the screen's first row where that has scrolled off.
void ToPromptStart(const Line& l, const Tail& prompt, int row, int column) {
  int columns = PromptColumns(prompt);
  int target = l.top * l.width + (columns < 0 ? 0 : l.start - columns);
  if (target < 0) target = 0;
  Step(row - target / l.width, 'A');
  if (column > 0) Put("\r");
  Step(target % l.width, 'C');
}

// After a stop: the screen may have changed. Where the terminal finds the cursor where the
// line left it, the prompt and the line are written again over themselves; elsewhere they
// go on the cursor's row if it stands at the row's start, else on the next one. Without an
// answer they are written from the start of the cursor's row, without rows. The cursor goes
// back to its character.
void Redraw(Line& l) {
  g_redraw.store(false);
  uint16_t at = l.at;
  Tail prompt = TailNow();
  Where w;
  bool told = Ask(&w);
  if (told) {
    int to = l.start + l.cursor;
    bool inPlace = l.width == w.width && l.height == w.height &&
                   w.row == l.top + to / l.width && w.column == to % l.width;
    if (inPlace) ToPromptStart(l, prompt, w.row, w.column);
    else if (w.column > 0) Put("\r\n");
    Put("\x1b[J");  // what the screen held from here on goes
  } else {
    Put("\r");
  }
  size_t from = 0;  // a tail that was cut starts at a character
  while (prompt.cut && from < prompt.n && IsContinuation(prompt.bytes[from])) ++from;
  Echo(prompt.bytes + from, prompt.n - from);
  // Where the line begins now; a terminal that did not answer is not asked again.
  if (told) Place(l);
  else l.width = l.height = l.start = l.top = 0;
  l.cursor = 0;
  l.at = 0;
  Write(l, 0, l.n, 0);
  l.shown = Columns(l, 0, l.n);
  l.at = l.n;
  MoveTo(l, at);
}

int ReadWithin(Line* l, unsigned char* c, int ms, bool held) {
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

enum class KeyKind { Char, Enter, EndOfText, Backspace, Delete, Left, Right, Home, End,
                     KillBefore, KillAfter, KillWord, Clear, Ignored, Fail };

struct Key {
  KeyKind kind = KeyKind::Ignored;
  char bytes[4] = {};
  uint16_t count = 0;
  uint16_t error = 0;
};

Key Of(KeyKind kind) {
  Key k;
  k.kind = kind;
  return k;
}

// The key of a read that failed (r below 0), with the reason.
Key Failed(int r) {
  Key k = Of(KeyKind::Fail);
  k.error = r == -1 ? plat::LastError() : ERROR_GEN_FAILURE;
  if (k.error == 0) k.error = ERROR_GEN_FAILURE;
  return k;
}

// The rest of an escape sequence after ESC: CSI (ESC [ parameters final) or SS3 (ESC O
// final), consumed whole. A lone Esc (nothing follows in time) clears the line.
Key EscapeKey(Line& l) {
  unsigned char c;
  int r = ReadWithin(&l, &c, kEscapeWaitMs);
  if (r < 0) return Failed(r);
  if (r == 0) return Of(KeyKind::Clear);
  if (c == 0x1b) {  // Esc, then a new key
    Hold(c);
    return Of(KeyKind::Clear);
  }
  if (c == 'O') {
    if (ReadWithin(&l, &c, kEscapeWaitMs) != 1) return Of(KeyKind::Ignored);
    switch (c) {
      case 'C': return Of(KeyKind::Right);
      case 'D': return Of(KeyKind::Left);
      case 'H': return Of(KeyKind::Home);
      case 'F': return Of(KeyKind::End);
      default: return Of(KeyKind::Ignored);
    }
  }
  if (c != '[') return Of(KeyKind::Ignored);  // Alt and a key
  int number = -1, numbers = 0;
  for (;;) {
    if (ReadWithin(&l, &c, kEscapeWaitMs) != 1) return Of(KeyKind::Ignored);
    if (c >= '0' && c <= '9') {
      if (number < 0) ++numbers, number = 0;
      if (number < 1000) number = number * 10 + (c - '0');
    } else if (c == ';') {
      number = -1;
      ++numbers;
    } else if (c >= 0x40 && c <= 0x7E) {
      break;  // the final byte
    } else if (c < 0x20 || c > 0x3F) {
      if (c < 0x20 || c > 0x2F) return Of(KeyKind::Ignored);  // not a sequence: given up
    }
  }
  if (numbers > 1) return Of(KeyKind::Ignored);  // with a modifier (Ctrl, Shift, Alt)
  switch (c) {
    case 'C': return Of(numbers == 0 ? KeyKind::Right : KeyKind::Ignored);
    case 'D': return Of(numbers == 0 ? KeyKind::Left : KeyKind::Ignored);
    case 'H': return Of(numbers == 0 ? KeyKind::Home : KeyKind::Ignored);
    case 'F': return Of(numbers == 0 ? KeyKind::End : KeyKind::Ignored);
    case '~':
      switch (number) {
        case 1: case 7: return Of(KeyKind::Home);
        case 4: case 8: return Of(KeyKind::End);
        case 3: return Of(KeyKind::Delete);
        default: return Of(KeyKind::Ignored);
      }
    default: return Of(KeyKind::Ignored);
  }
}

// The next key: one character (its UTF-8 bytes), an editing key, or one to ignore.
Key NextKey(Line& l) {
  unsigned char c;
  int r = ReadWithin(&l, &c, -1);
  if (r != 1) return Failed(r < 0 ? r : -2);
  switch (c) {
    case '\r':
      TakeLineFeed();
      return Of(KeyKind::Enter);
    case '\n': return Of(KeyKind::Enter);
    case 0x7F: case 0x08: return Of(KeyKind::Backspace);
    case 0x01: return Of(KeyKind::Home);        // Ctrl-A
    case 0x05: return Of(KeyKind::End);         // Ctrl-E
    case 0x02: return Of(KeyKind::Left);        // Ctrl-B
    case 0x06: return Of(KeyKind::Right);       // Ctrl-F
    case 0x04: return Of(KeyKind::EndOfText);   // Ctrl-D
    case 0x15: return Of(KeyKind::KillBefore);  // Ctrl-U
    case 0x0B: return Of(KeyKind::KillAfter);   // Ctrl-K
    case 0x17: return Of(KeyKind::KillWord);    // Ctrl-W
    case 0x1B: return EscapeKey(l);
    default: break;
  }
  if (c < 0x20) return Of(KeyKind::Ignored);
  Key k = Of(KeyKind::Char);
  k.bytes[0] = static_cast<char>(c);
  k.count = 1;
  // A lead byte and the continuation bytes it announces; a byte that is no character of
  // UTF-8 (a stray continuation, a lead that cannot start one) is ignored.
  int more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
  if (more < 0) return Of(KeyKind::Ignored);
  for (int i = 0; i < more; ++i) {
    unsigned char next;
    int got = ReadWithin(&l, &next, kEscapeWaitMs);
    if (got < 0) return Failed(got);
    if (got == 0 || (next & 0xC0) != 0x80) {
      if (got == 1) Hold(next);  // a new key: the broken character is dropped
      return Of(KeyKind::Ignored);
    }
    k.bytes[k.count++] = static_cast<char>(next);
  }
  return k;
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
  Line l;
  l.buf = buf;
  l.cap = length->cb;
  Begin(l);
  uint16_t rc = 0;
  for (bool done = false; !done;) {
    Key k = NextKey(l);
    switch (k.kind) {
      case KeyKind::Fail:
        rc = k.error;
        if (l.n > 0) rc = 0;  // a hang-up ends the line that was typed
        done = true;
        break;
      case KeyKind::Enter:
        done = true;
        break;
      case KeyKind::EndOfText:  // Ctrl-D: the end of an empty line, else Delete
        if (l.n == 0) done = true;
        else Edit(l, l.at, NextChar(l, l.at), l.at);
        break;
      case KeyKind::Char:
        if (l.n + k.count > l.cap) {
          Bell();  // full: the key is refused, not shown
        } else {
          std::memmove(l.buf + l.at + k.count, l.buf + l.at, l.n - l.at);
          std::memcpy(l.buf + l.at, k.bytes, k.count);
          l.n = static_cast<uint16_t>(l.n + k.count);
          Show(l, l.at, static_cast<uint16_t>(l.at + k.count));
        }
        break;
      case KeyKind::Backspace:
        if (l.at > 0) Edit(l, PrevChar(l, l.at), l.at, PrevChar(l, l.at));
        break;
      case KeyKind::Delete:
        if (l.at < l.n) Edit(l, l.at, NextChar(l, l.at), l.at);
        break;
      case KeyKind::Left:
        if (l.at > 0) MoveTo(l, PrevChar(l, l.at));
        break;
      case KeyKind::Right:
        if (l.at < l.n) MoveTo(l, NextChar(l, l.at));
        break;
      case KeyKind::Home:
        MoveTo(l, 0);
        break;
      case KeyKind::End:
        MoveTo(l, l.n);
        break;
      case KeyKind::KillBefore:
        Edit(l, 0, l.at, 0);
        break;
      case KeyKind::KillAfter:
        Edit(l, l.at, l.n, l.at);
        break;
      case KeyKind::KillWord: {
        uint16_t from = l.at;
        while (from > 0 && l.buf[from - 1] == ' ') --from;
        while (from > 0 && l.buf[from - 1] != ' ') --from;
        Edit(l, from, l.at, from);
        break;
      }
      case KeyKind::Clear:
        Edit(l, 0, l.n, 0);
        break;
      case KeyKind::Ignored:
        Bell();
        break;
    }
  }
  if (rc == 0) MoveTo(l, l.n);  // the caller's line end comes after the whole line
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
