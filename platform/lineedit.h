// The line editor of the keyboard's line (KbdStringIn), with no terminal of its own: the
// keyboard's bytes go in and come out as keys, a key goes in and changes the line, and what
// the screen must be sent comes out as bytes in a record of the caller's. The terminal's
// reads, its questions and its writes stay with the keyboard (kbdvio.cpp), which feeds the
// editor what the terminal gives and says; the editor calls nothing back.
//
// The line is bytes; a character is a UTF-8 sequence (a lead byte and its continuation bytes)
// and takes one column. The screen shows the line from the column where it began, with the
// cursor at the character where the next key acts. Moves use backspaces and the line's own
// characters; where the terminal tells its width and where the line starts, they go up and
// down across the rows that a long line wraps onto. After a stop the prompt and the line are
// shown again, once.
//
// Private to platform/ (and its tests): no system header, no internal.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// ---- keys ----

enum class LedKeyKind : uint8_t {
  Char,        // a character: its UTF-8 bytes
  Enter,       // CR or LF
  EndOfText,   // Ctrl-D
  Backspace,   // DEL, Ctrl-H
  Delete,      // ESC [ 3 ~
  Left,        // ESC [ D, ESC O D, Ctrl-B
  Right,       // ESC [ C, ESC O C, Ctrl-F
  Home,        // ESC [ H, ESC O H, ESC [ 1 ~, ESC [ 7 ~, Ctrl-A
  End,         // ESC [ F, ESC O F, ESC [ 4 ~, ESC [ 8 ~, Ctrl-E
  KillBefore,  // Ctrl-U
  KillAfter,   // Ctrl-K
  KillWord,    // Ctrl-W
  Clear,       // a lone Esc
  Ignored,     // any other key or sequence, taken whole
};

// A key: its kind and, for a character, its bytes.
struct LedKey {
  LedKeyKind kind = LedKeyKind::Ignored;
  char bytes[4] = {};
  uint16_t count = 0;
};

// How far a key has come, between its bytes.
struct LedDecoder {
  uint8_t state = 0;  // none, after ESC, after ESC O, in ESC [, in a UTF-8 character
  uint8_t more = 0;   // the continuation bytes that the character still needs
  int number = -1;    // the last number of an ESC [ sequence, -1 before its first digit
  int numbers = 0;    // the numbers of the sequence so far
  LedKey key;         // the character as its bytes come
};

enum class LedStep : uint8_t {
  More,       // the key goes on: its next byte belongs to it if it comes at once
  Key,        // the key is complete, with this byte as its last
  KeyBefore,  // the key was complete before this byte, which begins the next key
};

// Takes the next byte c of the keyboard; *key is set when the step is not More, and the
// decoder is then ready for the next key.
LedStep LedDecode(LedDecoder* d, unsigned char c, LedKey* key);
// After More, no byte came at once: the key as it stands (a lone Esc clears; a sequence or a
// character cut short is ignored). The decoder is ready for the next key.
LedKey LedDecodeEnd(LedDecoder* d);

// ---- the screen ----

// The bytes to send to the screen: appended at bytes + n, never past cap (lost is set when
// some did not fit, which the room of LedRoom never lets happen).
struct LedOut {
  char* bytes = nullptr;
  size_t cap = 0;
  size_t n = 0;
  bool lost = false;
};

// The room that one call of the editor may fill at most, for a line of cap bytes after a
// prompt of promptBytes: every byte of the line written, blanked and stepped over, and moves.
constexpr size_t LedRoom(uint16_t cap, size_t promptBytes) { return 5 * size_t{cap} + promptBytes + 128; }

// Where the terminal finds the screen's cursor (row and column from 0) on a screen of its
// size; all 0 where it does not tell.
struct LedWhere {
  int width = 0, height = 0, row = 0, column = 0;
};

// ---- the line ----

struct LedLine {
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

// An empty line of at most cap bytes at buf, beginning at the cursor's place w.
void LedBegin(LedLine* l, char* buf, uint16_t cap, const LedWhere& w);
// The key k acts on the line and the screen follows. True when it ends the line (Enter,
// Ctrl-D on an empty line), which it leaves as it is.
bool LedKeyIn(LedLine* l, const LedKey& k, LedOut* out);
// The line is over: the screen's cursor goes after its end, where the caller's line end comes.
void LedEnd(LedLine* l, LedOut* out);

// After a stop the screen may have changed; the prompt (what was written before the line
// since the last line end, prompt[0..n); cut: more came before it) and the line are shown
// again, in two steps around the terminal's answer to where the line begins now. First the
// prompt, from the cursor that the terminal finds at *told (null: no answer): where the line
// left it, over the prompt where it began, the screen cleared from there; elsewhere on the
// cursor's row if it stands at the row's start, else on the next; without an answer from the
// start of the cursor's row.
void LedRedrawPrompt(const LedLine* l, const char* prompt, size_t n, bool cut, const LedWhere* told,
                     LedOut* out);
// Then the line, from w, where the cursor stands after the prompt (all 0 where the terminal
// does not tell), with the cursor back at its character.
void LedRedrawLine(LedLine* l, const LedWhere& w, LedOut* out);

}  // namespace plat
