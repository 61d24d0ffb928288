// strutils.cpp - bounded strings, the national case table and keyword matching.
#include "strutils/strutils.h"

#include <cstring>

#include "strutils/blanks.h"
#include "strutils/asmutasm.h"
#include "strutils/asmutils.h"
#include "syslib/sysctl.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"

namespace {

// Works on strings whose length byte, characters and capacity travel together in an LStrVar, and
// matches keywords through a case table. Assignments clamp a count to the capacity and finish in
// Copy, while text that is added goes through StrAppend, which does its own cutting. The scanning
// routines pass a 1-based position along to the blank helpers. StrUtilsStart must have run before
// StrUpper or MatchKeyword, because both read UpperCaseTable, which is null until then.
ModuleRecord g_self{nullptr, "STRUTILS", 2};

// Checks no capacity, so n must already lie in 0..dst.cap. memmove is needed because StrTakeWord
// shifts a string down within its own buffer.
void Copy(LStrVar dst, const char* from, int16_t n) {
  if (n > 0) std::memmove(dst.chars, from, static_cast<size_t>(n));
  *dst.len = static_cast<uint8_t>(n);
}

}  // namespace

const uint8_t NationalUpperRow[38] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
    0x49, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
    0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5};
const uint8_t NationalLowerRow[38] = {
    0x87, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C,
    0x8D, 0x84, 0x86, 0x82, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x94,
    0x81, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA4};

const uint8_t* UpperCaseTable = nullptr;

void StrUtilsStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysCtlStart(1);
  AsmUtilsStart(1);
  void* block = nullptr;
  uint16_t rc = 0;
  MemHeapAlloc(256, block, rc);
  if (rc != 0) ModuleError(g_self, 0, "OUT OF MEMORY", static_cast<int16_t>(rc));
  auto* table = static_cast<uint8_t*>(block);
  // Every code starts as its own upper-case form; the next two steps overwrite 0x61..0x7A and the
  // 38 entries from 0x80, so codes from 0xA6 up stay unchanged.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  for (int i = 0x61; i <= 0x7A; ++i) table[i] = static_cast<uint8_t>(i - 0x20);
  std::memcpy(table + 0x80, NationalUpperRow, sizeof NationalUpperRow);
  UpperCaseTable = table;
}

// ---- bounded strings ----

void StrAssign(LText text, LStrVar dst) {
  int16_t n = text.count < 0 ? 0 : text.count;
  if (n > dst.cap) n = dst.cap;
  Copy(dst, text.chars, n);
}

void StrAppend(LStrVar dst, LText text) {
  uint16_t n = text.count < 0 ? 0 : static_cast<uint16_t>(text.count);
  uint16_t len = *dst.len;
  uint16_t cap = static_cast<uint16_t>(dst.cap);
  // The sum is formed in int and cannot wrap. With length 250, capacity 255 and 10 characters to
  // add, n becomes 5.
  if (len + n > cap) {
    if (len > cap) ModuleError(g_self, 0, "APPEND ERROR");
    n = static_cast<uint16_t>(cap - len);
  }
  if (n > 0) std::memmove(dst.chars + len, text.chars, n);
  *dst.len = static_cast<uint8_t>(len + n);
}

void StrAppendDecimal(LStrVar dst, int32_t value) {
  // The longest value, -2147483648, takes 11 characters.
  char digits[12];
  int n = 0;
  // Negating in unsigned arithmetic keeps the lowest int32_t value from overflowing: it becomes
  // 2147483648.
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    // Digits emerge lowest first, so the buffer is filled from its end and the text finally starts
    // at digits + 12 - n.
    digits[11 - n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) digits[11 - n++] = '-';
  StrAppend(dst, LText(digits + 12 - n, n));
}

void StrSubstring(LText text, int16_t start, int16_t count, LStrVar dst) {
  if (count < 0) ModuleError(g_self, 1);
  if (count > dst.cap) count = dst.cap;
  // Only the part of the range that lies within the text is copied: nothing before its
  // first character or after its last is ever read.
  int32_t first = start, last = static_cast<int32_t>(start) + count - 1;
  // Start -1 with count 4 names positions -1..2; clipping leaves 1..2, so two characters are
  // copied.
  if (first < 1) first = 1;
  if (last > text.count) last = text.count;
  int16_t n = static_cast<int16_t>(last >= first ? last - first + 1 : 0);
  Copy(dst, n > 0 ? text.chars + (first - 1) : text.chars, n);
}

// For "  ab  c" and pos 1, the word starts at 3 with count 2 and pos ends on 7. A word cut to the
// capacity is still passed over whole.
void StrNextWord(LText text, int16_t& pos, LStrVar word) {
  SkipBlanks(text.count, text.chars, pos);
  int16_t start = pos;
  SkipNonBlanks(text.count, text.chars, pos);
  int16_t count = static_cast<int16_t>(pos - start);
  SkipBlanks(text.count, text.chars, pos);
  StrSubstring(text, start, count, word);
}

bool StrIsBlankFrom(LText text, int16_t pos) {
  int16_t p = pos;
  SkipBlanks(text.count, text.chars, p);
  return p > text.count;
}

bool StrIsNonBlankFrom(LText text, int16_t pos) {
  // Scans with a copy, so the caller's position does not move.
  int16_t p = pos;
  SkipNonBlanks(text.count, text.chars, p);
  return p > text.count;
}

void StrToZeroTerminated(LText text, char* buf, uint16_t size) {
  if (size == 0) return;
  uint16_t n = text.count < 0 ? 0 : static_cast<uint16_t>(text.count);
  // Leaves room for the zero byte; 1u widens the sum so that a count near 65535 could not wrap.
  if (n + 1u > size) n = static_cast<uint16_t>(size - 1);
  std::memcpy(buf, text.chars, n);
  buf[n] = '\0';
}

void StrFromZeroTerminated(const char* z, LStrVar dst) {
  uint16_t index = 0;
  // One byte beyond the capacity is scanned so that a string that exactly fills dst still shows
  // its zero. Without a zero the index is cap + 1 and is cut below.
  ScanForByte(z, static_cast<uint16_t>(dst.cap + 1), 0, index);
  int16_t n = static_cast<int16_t>(index > dst.cap ? dst.cap : index);
  Copy(dst, z, n);
}

// The word is written before the rest is moved, so it needs storage apart from source. For "ab cd"
// pos becomes 4 and the two remaining characters move to the front.
void StrTakeWord(LStrVar source, LStrVar word) {
  int16_t pos = 1;
  StrNextWord(source, pos, word);
  int16_t rest = static_cast<int16_t>(*source.len - pos + 1);
  if (rest < 0) rest = 0;
  Copy(source, source.chars + (pos - 1), rest);
}

void StrAssignPadded(LText text, char* field, uint16_t size) {
  uint16_t n = text.count < 0 ? 0 : static_cast<uint16_t>(text.count);
  if (n > size) n = size;
  std::memcpy(field, text.chars, n);
  if (size > n) std::memset(field + n, ' ', size - n);
}

void StrAssignTrimmed(LText text, LStrVar dst) {
  int16_t first = 1;
  SkipBlanks(text.count, text.chars, first);
  int16_t last = text.count;
  // In an all-blank text first is already past the end: three blanks give first 4 and last 3,
  // hence n = 0 without trimming.
  if (last > first) TrimBlanksRight(text.count, text.chars, last);
  int16_t n = static_cast<int16_t>(last - first + 1);
  if (n < 0) n = 0;
  if (n > dst.cap) n = dst.cap;
  Copy(dst, text.chars + (first - 1), n);
}

void StrAssignTrimRight(LText text, LStrVar dst) {
  int16_t last = text.count;
  TrimBlanksRight(text.count, text.chars, last);
  int16_t n = last < dst.cap ? last : dst.cap;
  Copy(dst, text.chars, n);
}

void StrPadRight(LStrVar s, int16_t width) {
  int16_t t = width < s.cap ? width : s.cap;
  int16_t len = *s.len;
  if (t > len) {
    std::memset(s.chars + len, ' ', static_cast<size_t>(t - len));
    *s.len = static_cast<uint8_t>(t);
  }
}

// Keeps a blank between columns even when the text fills its own: at width 8, length 5 grows to 8
// and length 8 grows to 9.
void StrPadToColumn(LStrVar s, int16_t width) {
  int16_t t = width < s.cap ? width : s.cap;
  if (t > *s.len) {
    StrPadRight(s, width);
  } else if (*s.len < s.cap) {
    s.chars[*s.len] = ' ';
    ++*s.len;
  }
}

void StrAssignInField(LText text, int16_t width, LStrVar dst) {
  if (width >= 0) {
    StrAssign(text, dst);
    if (width > 0) StrPadRight(dst, width);
    return;
  }
  // Width -6 with 4 characters gives 2 leading blanks. The blanks are written before the text is
  // read, so text must not lie in dst.
  int p = -width - (text.count < 0 ? 0 : text.count);
  if (p < 0) p = 0;
  if (p > dst.cap) p = dst.cap;
  std::memset(dst.chars, ' ', static_cast<size_t>(p));
  *dst.len = static_cast<uint8_t>(p);
  StrAppend(dst, text);
}

bool StrFind(LText text, LText pattern, int16_t& pos) {
  if (pattern.count <= 0) {
    pos = 1;
    return true;
  }
  // The last position where the pattern still fits: 3 for text length 5 and pattern length 3. A
  // longer pattern gives 0 or less and the loop never runs.
  int16_t last = static_cast<int16_t>(text.count - pattern.count + 1);
  for (int16_t j = 1; j <= last; ++j) {
    if (text.chars[j - 1] != pattern.chars[0]) continue;
    int16_t k = 1;
    while (k < pattern.count && text.chars[j - 1 + k] == pattern.chars[k]) ++k;
    if (k == pattern.count) {
      pos = j;
      return true;
    }
  }
  return false;
}

// ---- character case and keywords ----

void StrUpper(char* text, int16_t count) {
  // The guard matters because a count of -1 would turn into 65535 in the cast.
  if (count > 0) TranslateBlock(text, static_cast<uint16_t>(count), UpperCaseTable);
}

void StrLower(char* text, int16_t count) {
  for (int16_t i = 0; i < count; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c + 0x20);
    else if (c >= 0x80 && c <= 0xA5) text[i] = static_cast<char>(NationalLowerRow[c - 0x80]);
  }
}

// Walks i through the pattern and j through the text. With "DEL|ETE", "del" and "delete" match,
// "de" ends before the bar and fails, and "delx" fails at the first letter after it.
bool MatchKeyword(LText pattern, LText text) {
  if (pattern.count <= 0 || text.count <= 0) return false;
  const char* p = pattern.chars;
  const char* t = text.chars;
  int16_t i = 1, j = 1;
  bool abbreviated = false;
  if (IsBlank(t[0])) SkipBlanks(text.count, t, j);
  for (;;) {
    // The order of these rules is part of the behaviour: a bar before pattern separators,
    // pattern separators before text separators.
    for (;;) {
      if (i <= pattern.count && p[i - 1] == '|') {
        abbreviated = true;
        ++i;
      } else if (i <= pattern.count && (p[i - 1] == '_' || p[i - 1] == '-')) {
        ++i;
      } else if (j <= text.count && (t[j - 1] == '_' || t[j - 1] == '-')) {
        ++j;
      } else {
        break;
      }
    }
    // A pattern used up counts as complete, so a keyword without a bar must be given in full.
    if (i > pattern.count) abbreviated = true;
    if (j > text.count) return abbreviated;
    // A blank ends the keyword, and only blanks may follow it; this test comes before the next one
    // so that trailing blanks after a full keyword are accepted.
    if (IsBlank(t[j - 1])) return abbreviated && StrIsBlankFrom(text, j);
    if (i > pattern.count) return false;
    // Only the text side is translated, so pattern letters must already be in upper-case form.
    if (static_cast<unsigned char>(p[i - 1]) != UpperCaseTable[static_cast<unsigned char>(t[j - 1])])
      return false;
    ++i;
    ++j;
  }
}

void StripKeywordMarks(LText pattern, LStrVar dst) {
  int16_t k = 0;
  // The limit counts characters kept, so a mark takes no room.
  for (int16_t i = 0; i < pattern.count && k < dst.cap; ++i)
    if (pattern.chars[i] != '|') dst.chars[k++] = pattern.chars[i];
  *dst.len = static_cast<uint8_t>(k);
}
