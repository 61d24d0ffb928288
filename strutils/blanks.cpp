// blanks.cpp - the blank scans and the quoted strings shared by the modules that read text.
#include "strutils/blanks.h"

#include "strutils/asmutasm.h"

void SkipBlanks(int16_t length, const char* text, int16_t& pos) {
  int16_t p = pos;
  // A position below 1 never reads in front of the text: it is left as it is.
  while (p <= length && p >= 1 && IsBlank(text[p - 1])) ++p;
  pos = p;
}

void SkipNonBlanks(int16_t length, const char* text, int16_t& pos) {
  int16_t p = pos;
  while (p <= length && p >= 1 && !IsBlank(text[p - 1])) ++p;
  pos = p;
}

void TrimBlanksRight(int16_t /*length*/, const char* text, int16_t& pos) {
  int16_t p = pos;
  while (p >= 1 && IsBlank(text[p - 1])) --p;
  pos = p;
}

void TranslateBytes(char* text, uint16_t count, const uint8_t* table) {
  if (count > 0) TranslateBlock(text, count, table);
}

bool ScanQuotedString(int16_t length, const char* text, int16_t& pos, char* value, int16_t room,
                      int16_t& count) {
  const char delimiter = text[pos - 1];
  int16_t p = static_cast<int16_t>(pos + 1);
  int16_t n = 0;
  for (;;) {
    if (p > length) return false;  // not closed
    char ch = text[p - 1];
    if (ch == delimiter) {
      ++p;
      if (p > length || text[p - 1] != delimiter) break;  // closed
    }
    if (n < room) value[n] = ch;
    ++n;
    ++p;
  }
  count = n;
  pos = p;
  return true;
}
