// STRUTILS: bounded strings (LSTRING), the national case table and keyword matching.
//
// An LSTRING holds a length byte and at most its capacity (1..255) characters, with no
// terminator. Every operation that writes one receives its capacity (through LStrVar) and
// never writes past it: a result that does not fit is cut without notice. Positions are
// 1-based 16-bit signed integers; length + 1 means the end. Two conditions that no correct
// caller produces are fatal: appending to a string already longer than its capacity, and a
// negative substring count.
#pragma once

#include <cstddef>
#include <cstdint>

template <int Cap>
struct LSTRING {
  static_assert(Cap >= 1 && Cap <= 255, "an LSTRING holds 1 to 255 characters");
  uint8_t len = 0;
  char chars[Cap];
};

// A read-only text argument: first character and count.
struct LText {
  const char* chars;
  int16_t count;
  constexpr LText(const char* c, int n) : chars(c), count(static_cast<int16_t>(n)) {}
  template <size_t M>
  constexpr LText(const char (&literal)[M]) : chars(literal), count(static_cast<int16_t>(M - 1)) {}
  template <int C>
  constexpr LText(const LSTRING<C>& s) : chars(s.chars), count(s.len) {}
};

// A destination: the string's length byte and characters with the capacity it was declared
// with.
struct LStrVar {
  uint8_t* len;
  char* chars;
  int16_t cap;
  LStrVar(uint8_t* l, char* c, int16_t capacity) : len(l), chars(c), cap(capacity) {}
  template <int C>
  LStrVar(LSTRING<C>& s) : len(&s.len), chars(s.chars), cap(C) {}
  operator LText() const { return LText(chars, *len); }
};

// Module start-up (interface version 2): starts SYSCTL and ASMUTILS, builds the case table.
void StrUtilsStart(uint16_t version);

// ---- bounded strings ----

// destination := the first min(count, capacity) characters of text.
void StrAssign(LText text, LStrVar dst);
// Appends text, cut at the capacity. Fatal "APPEND ERROR" when the length exceeds the capacity.
void StrAppend(LStrVar dst, LText text);
// Appends value as signed decimal text of minimal width, cut at the capacity.
void StrAppendDecimal(LStrVar dst, int32_t value);
// destination := text[start .. start+count-1], count cut to the capacity; fatal error 1 for
// a negative count. Of a range that reaches outside the text only the part inside it is
// copied.
void StrSubstring(LText text, int16_t start, int16_t count, LStrVar dst);
// Skips blanks, copies the next word, skips the blanks after it; pos ends on the start of
// the following word or at length + 1.
void StrNextWord(LText text, int16_t& pos, LStrVar word);
// True when only blanks stand from pos (>= 1) to the end, or pos is past the end.
bool StrIsBlankFrom(LText text, int16_t pos);
// True when no blank stands from pos to the end.
bool StrIsNonBlankFrom(LText text, int16_t pos);
// Copies at most size - 1 characters and a zero byte into buf; size 0 writes nothing.
void StrToZeroTerminated(LText text, char* buf, uint16_t size);
// destination := the characters before the zero byte, at most capacity of them; looks at
// no more than capacity + 1 bytes.
void StrFromZeroTerminated(const char* z, LStrVar dst);
// word := first word of source; source := what follows it.
void StrTakeWord(LStrVar source, LStrVar word);
// field := first min(count, size) characters, the rest blanks.
void StrAssignPadded(LText text, char* field, uint16_t size);
// destination := text without leading and trailing blanks.
void StrAssignTrimmed(LText text, LStrVar dst);
// destination := text without trailing blanks.
void StrAssignTrimRight(LText text, LStrVar dst);
// Appends blanks up to min(width, capacity); a longer string is left alone.
void StrPadRight(LStrVar s, int16_t width);
// As StrPadRight; when no blank was added, one blank if the capacity allows.
void StrPadToColumn(LStrVar s, int16_t width);
// width 0: assignment; > 0: left-justified to width; < 0: right-justified in -width.
void StrAssignInField(LText text, int16_t width, LStrVar dst);
// True with the position of the first occurrence of pattern (case-sensitive); an empty
// pattern gives position 1; on false pos is left alone.
bool StrFind(LText text, LText pattern, int16_t& pos);

// ---- character case and keywords ----

// Upper-case form of every character code; built at start-up, read-only afterwards.
extern const uint8_t* UpperCaseTable;
extern const uint8_t NationalUpperRow[38];  // codes 0x80..0xA5
extern const uint8_t NationalLowerRow[38];

// Every character replaced by its UpperCaseTable entry, in place.
void StrUpper(char* text, int16_t count);
// "A".."Z" to "a".."z", 0x80..0xA5 through NationalLowerRow, in place.
void StrLower(char* text, int16_t count);
// True when text is an accepted form of the keyword pattern ("|" ends the shortest
// abbreviation, "_" and "-" are optional separators, case-blind through the table).
bool MatchKeyword(LText pattern, LText text);
// destination := the pattern without its "|" marks.
void StripKeywordMarks(LText pattern, LStrVar dst);
