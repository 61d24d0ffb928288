// The line editor of KbdStringIn: keys from the keyboard's bytes, the line they edit and the
// screen's bytes that show it, all without a terminal (the keyboard's file feeds it).
#include "platform/lineedit.h"

#include <cstring>

namespace plat {
namespace {

// ---- keys from bytes ----

enum : uint8_t { kFirst, kEscape, kSs3, kCsi, kCharacter };

LedKey Of(LedKeyKind kind) {
  LedKey k;
  k.kind = kind;
  return k;
}

// The key is complete: the decoder is ready for the next one.
LedStep Done(LedDecoder* d, LedKey* key, const LedKey& k, LedStep step = LedStep::Key) {
  *key = k;
  *d = LedDecoder{};
  return step;
}

LedStep Done(LedDecoder* d, LedKey* key, LedKeyKind kind, LedStep step = LedStep::Key) {
  return Done(d, key, Of(kind), step);
}

// The first byte of a key: one character (its UTF-8 bytes), an editing key, or one to ignore.
LedStep First(LedDecoder* d, unsigned char c, LedKey* key) {
  switch (c) {
    case '\r': case '\n': return Done(d, key, LedKeyKind::Enter);
    case 0x7F: case 0x08: return Done(d, key, LedKeyKind::Backspace);
    case 0x01: return Done(d, key, LedKeyKind::Home);        // Ctrl-A
    case 0x05: return Done(d, key, LedKeyKind::End);         // Ctrl-E
    case 0x02: return Done(d, key, LedKeyKind::Left);        // Ctrl-B
    case 0x06: return Done(d, key, LedKeyKind::Right);       // Ctrl-F
    case 0x04: return Done(d, key, LedKeyKind::EndOfText);   // Ctrl-D
    case 0x15: return Done(d, key, LedKeyKind::KillBefore);  // Ctrl-U
    case 0x0B: return Done(d, key, LedKeyKind::KillAfter);   // Ctrl-K
    case 0x17: return Done(d, key, LedKeyKind::KillWord);    // Ctrl-W
    case 0x1B:
      d->state = kEscape;
      return LedStep::More;
    default: break;
  }
  if (c < 0x20) return Done(d, key, LedKeyKind::Ignored);
  // A lead byte and the continuation bytes it announces; a byte that is no character of
  // UTF-8 (a stray continuation, a lead that cannot start one) is ignored.
  int more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
  if (more < 0) return Done(d, key, LedKeyKind::Ignored);
  d->key = Of(LedKeyKind::Char);
  d->key.bytes[0] = static_cast<char>(c);
  d->key.count = 1;
  if (more == 0) return Done(d, key, d->key);
  d->more = static_cast<uint8_t>(more);
  d->state = kCharacter;
  return LedStep::More;
}

// A continuation byte of a character; any other byte is a new key, and the character that it
// broke is dropped.
LedStep Continuation(LedDecoder* d, unsigned char c, LedKey* key) {
  if ((c & 0xC0) != 0x80) return Done(d, key, LedKeyKind::Ignored, LedStep::KeyBefore);
  d->key.bytes[d->key.count++] = static_cast<char>(c);
  if (--d->more > 0) return LedStep::More;
  return Done(d, key, d->key);
}

// After ESC: CSI (ESC [ parameters final) or SS3 (ESC O final), each taken whole. Esc and
// Esc again clears, and the second begins a new key; Alt and a key is ignored.
LedStep AfterEscape(LedDecoder* d, unsigned char c, LedKey* key) {
  if (c == 0x1b) return Done(d, key, LedKeyKind::Clear, LedStep::KeyBefore);
  if (c == 'O') {
    d->state = kSs3;
    return LedStep::More;
  }
  if (c != '[') return Done(d, key, LedKeyKind::Ignored);  // Alt and a key
  d->state = kCsi;
  d->number = -1;
  d->numbers = 0;
  return LedStep::More;
}

LedStep Ss3(LedDecoder* d, unsigned char c, LedKey* key) {
  switch (c) {
    case 'C': return Done(d, key, LedKeyKind::Right);
    case 'D': return Done(d, key, LedKeyKind::Left);
    case 'H': return Done(d, key, LedKeyKind::Home);
    case 'F': return Done(d, key, LedKeyKind::End);
    default: return Done(d, key, LedKeyKind::Ignored);
  }
}

// The bytes of ESC [ up to the final one; a key with a modifier (Ctrl, Shift, Alt: a second
// number) is ignored.
LedStep Csi(LedDecoder* d, unsigned char c, LedKey* key) {
  if (c >= '0' && c <= '9') {
    if (d->number < 0) ++d->numbers, d->number = 0;
    if (d->number < 1000) d->number = d->number * 10 + (c - '0');
    return LedStep::More;
  }
  if (c == ';') {
    d->number = -1;
    ++d->numbers;
    return LedStep::More;
  }
  if (c < 0x40 || c > 0x7E) {  // not the final byte
    if (c < 0x20 || c > 0x3F) return Done(d, key, LedKeyKind::Ignored);  // not a sequence: given up
    return LedStep::More;
  }
  int numbers = d->numbers, number = d->number;
  if (numbers > 1) return Done(d, key, LedKeyKind::Ignored);  // with a modifier
  LedKeyKind kind = LedKeyKind::Ignored;
  switch (c) {
    case 'C': kind = numbers == 0 ? LedKeyKind::Right : LedKeyKind::Ignored; break;
    case 'D': kind = numbers == 0 ? LedKeyKind::Left : LedKeyKind::Ignored; break;
    case 'H': kind = numbers == 0 ? LedKeyKind::Home : LedKeyKind::Ignored; break;
    case 'F': kind = numbers == 0 ? LedKeyKind::End : LedKeyKind::Ignored; break;
    case '~':
      switch (number) {
        case 1: case 7: kind = LedKeyKind::Home; break;
        case 4: case 8: kind = LedKeyKind::End; break;
        case 3: kind = LedKeyKind::Delete; break;
        default: break;
      }
      break;
    default: break;
  }
  return Done(d, key, kind);
}

// ---- the screen ----

void Echo(LedOut* out, const char* s, size_t n) {
  size_t fits = n <= out->cap - out->n ? n : out->cap - out->n;
  if (fits < n) out->lost = true;
  std::memcpy(out->bytes + out->n, s, fits);
  out->n += fits;
}

void Put(LedOut* out, const char* s) { Echo(out, s, std::strlen(s)); }

void Bell(LedOut* out) { Echo(out, "\a", 1); }

// "ESC [ count letter", a cursor move of the terminal.
void Step(LedOut* out, int count, char letter) {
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
  Echo(out, seq, static_cast<size_t>(k));
}

// ---- the line ----

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

uint16_t NextChar(const LedLine& l, uint16_t i) {
  if (i < l.n) ++i;
  while (i < l.n && IsContinuation(l.buf[i])) ++i;
  return i;
}

uint16_t PrevChar(const LedLine& l, uint16_t i) {
  if (i > 0) --i;
  while (i > 0 && IsContinuation(l.buf[i])) --i;
  return i;
}

// The columns of the bytes from..to of the line (their characters).
int Columns(const LedLine& l, uint16_t from, uint16_t to) {
  int c = 0;
  for (uint16_t i = from; i < to; ++i) c += IsContinuation(l.buf[i]) ? 0 : 1;
  return c;
}

// Where the line begins: at the cursor's place w, on a screen of its size.
void Place(LedLine& l, const LedWhere& w) {
  l.width = w.width;
  l.height = w.height;
  l.start = w.column;
  l.top = w.row;
}

// Writes bytes from..to of the line (the cursor stands at from's column) and then pad
// blanks; the cursor ends after them.
void Write(LedLine& l, uint16_t from, uint16_t to, int pad, LedOut* out) {
  Echo(out, l.buf + from, to - from);
  l.cursor += Columns(l, from, to);
  for (int i = 0; i < pad; ++i) Echo(out, " ", 1);
  l.cursor += pad;
  // A write that filled its row to the last column leaves the terminal's cursor there until
  // the next character: it is put at the start of the next row, where the count has it.
  if (l.width > 0 && l.cursor > 0 && (l.start + l.cursor) % l.width == 0) Put(out, "\r\n");
  // A row past the screen's last one has scrolled the screen up: the line begins higher.
  if (l.width > 0 && l.height > 0) {
    int row = l.top + (l.start + l.cursor) / l.width;
    if (row >= l.height) l.top -= row - (l.height - 1);
  }
}

// Puts the screen's cursor at byte i of the line.
void MoveTo(LedLine& l, uint16_t i, LedOut* out) {
  int to = Columns(l, 0, i);
  if (l.width > 0) {
    int fromRow = (l.start + l.cursor) / l.width, toRow = (l.start + to) / l.width;
    int fromCol = (l.start + l.cursor) % l.width, toCol = (l.start + to) % l.width;
    Step(out, fromRow - toRow, 'A');
    Step(out, toRow - fromRow, 'B');
    Step(out, fromCol - toCol, 'D');
    Step(out, toCol - fromCol, 'C');
  } else if (to < l.cursor) {
    for (int k = l.cursor - to; k > 0; --k) Echo(out, "\b", 1);
  } else if (to > l.cursor) {
    uint16_t from = 0;
    for (int c = 0; c < l.cursor && from < l.n; ++c) from = NextChar(l, from);
    Echo(out, l.buf + from, i - from);
  }
  l.cursor = to;
  l.at = i;
}

// The line has changed from byte from on: the screen shows it again from there (blanks over
// what it held beyond the new end), and the cursor goes to byte cursorAt.
void Show(LedLine& l, uint16_t from, uint16_t cursorAt, LedOut* out) {
  MoveTo(l, from, out);  // over characters that are unchanged
  int total = Columns(l, 0, l.n);
  Write(l, from, l.n, l.shown > total ? l.shown - total : 0, out);
  l.shown = total;
  MoveTo(l, cursorAt, out);
}

// Removes bytes from..to of the line; the cursor goes to byte cursorAt of what is left.
void Edit(LedLine& l, uint16_t from, uint16_t to, uint16_t cursorAt, LedOut* out) {
  if (from >= to) return;
  if (l.at > from) MoveTo(l, from, out);
  std::memmove(l.buf + from, l.buf + to, l.n - to);
  l.n = static_cast<uint16_t>(l.n - (to - from));
  Show(l, from, cursorAt, out);
}

// The columns of a prompt as the terminal shows them: -1 unless it is known whole and
// holds only characters that take one column each.
int PromptColumns(const char* prompt, size_t n, bool cut) {
  if (cut) return -1;
  int columns = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(prompt[i]);
    if (c < 0x20 || c == 0x7F) return -1;
    columns += IsContinuation(prompt[i]) ? 0 : 1;
  }
  return columns;
}

// Puts the cursor, which stands at row and column of the screen, where the prompt of the
// line l began: back over its columns, or at the start of the line's first row where they
// cannot be counted; at the screen's first row where that has scrolled off.
void ToPromptStart(const LedLine& l, int columns, int row, int column, LedOut* out) {
  int target = l.top * l.width + (columns < 0 ? 0 : l.start - columns);
  if (target < 0) target = 0;
  Step(out, row - target / l.width, 'A');
  if (column > 0) Put(out, "\r");
  Step(out, target % l.width, 'C');
}

}  // namespace

LedStep LedDecode(LedDecoder* d, unsigned char c, LedKey* key) {
  switch (d->state) {
    case kFirst: return First(d, c, key);
    case kEscape: return AfterEscape(d, c, key);
    case kSs3: return Ss3(d, c, key);
    case kCsi: return Csi(d, c, key);
    default: return Continuation(d, c, key);
  }
}

LedKey LedDecodeEnd(LedDecoder* d) {
  uint8_t state = d->state;
  *d = LedDecoder{};
  if (state == kEscape) return Of(LedKeyKind::Clear);  // a lone Esc
  return Of(LedKeyKind::Ignored);
}

void LedBegin(LedLine* l, char* buf, uint16_t cap, const LedWhere& w) {
  *l = LedLine{};
  l->buf = buf;
  l->cap = cap;
  Place(*l, w);
}

bool LedKeyIn(LedLine* line, const LedKey& k, LedOut* out) {
  LedLine& l = *line;
  switch (k.kind) {
    case LedKeyKind::Enter:
      return true;
    case LedKeyKind::EndOfText:  // Ctrl-D: the end of an empty line, else Delete
      if (l.n == 0) return true;
      Edit(l, l.at, NextChar(l, l.at), l.at, out);
      break;
    case LedKeyKind::Char:
      if (l.n + k.count > l.cap) {
        Bell(out);  // full: the key is refused, not shown
      } else {
        std::memmove(l.buf + l.at + k.count, l.buf + l.at, l.n - l.at);
        std::memcpy(l.buf + l.at, k.bytes, k.count);
        l.n = static_cast<uint16_t>(l.n + k.count);
        Show(l, l.at, static_cast<uint16_t>(l.at + k.count), out);
      }
      break;
    case LedKeyKind::Backspace:
      if (l.at > 0) Edit(l, PrevChar(l, l.at), l.at, PrevChar(l, l.at), out);
      break;
    case LedKeyKind::Delete:
      if (l.at < l.n) Edit(l, l.at, NextChar(l, l.at), l.at, out);
      break;
    case LedKeyKind::Left:
      if (l.at > 0) MoveTo(l, PrevChar(l, l.at), out);
      break;
    case LedKeyKind::Right:
      if (l.at < l.n) MoveTo(l, NextChar(l, l.at), out);
      break;
    case LedKeyKind::Home:
      MoveTo(l, 0, out);
      break;
    case LedKeyKind::End:
      MoveTo(l, l.n, out);
      break;
    case LedKeyKind::KillBefore:
      Edit(l, 0, l.at, 0, out);
      break;
    case LedKeyKind::KillAfter:
      Edit(l, l.at, l.n, l.at, out);
      break;
    case LedKeyKind::KillWord: {
      uint16_t from = l.at;
      while (from > 0 && l.buf[from - 1] == ' ') --from;
      while (from > 0 && l.buf[from - 1] != ' ') --from;
      Edit(l, from, l.at, from, out);
      break;
    }
    case LedKeyKind::Clear:
      Edit(l, 0, l.n, 0, out);
      break;
    case LedKeyKind::Ignored:
      Bell(out);
      break;
  }
  return false;
}

void LedEnd(LedLine* l, LedOut* out) { MoveTo(*l, l->n, out); }

void LedRedrawPrompt(const LedLine* line, const char* prompt, size_t n, bool cut, const LedWhere* told,
                     LedOut* out) {
  const LedLine& l = *line;
  if (told != nullptr) {
    const LedWhere& w = *told;
    int to = l.start + l.cursor;
    bool inPlace = l.width == w.width && l.height == w.height &&
                   w.row == l.top + to / l.width && w.column == to % l.width;
    if (inPlace) ToPromptStart(l, PromptColumns(prompt, n, cut), w.row, w.column, out);
    else if (w.column > 0) Put(out, "\r\n");
    Put(out, "\x1b[J");  // what the screen held from here on goes
  } else {
    Put(out, "\r");
  }
  size_t from = 0;  // a prompt that was cut starts at a character
  while (cut && from < n && IsContinuation(prompt[from])) ++from;
  Echo(out, prompt + from, n - from);
}

void LedRedrawLine(LedLine* line, const LedWhere& w, LedOut* out) {
  LedLine& l = *line;
  uint16_t at = l.at;
  Place(l, w);
  l.cursor = 0;
  l.at = 0;
  Write(l, 0, l.n, 0, out);
  l.shown = Columns(l, 0, l.n);
  l.at = l.n;
  MoveTo(l, at, out);
}

}  // namespace plat
