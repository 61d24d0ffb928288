#include "clsproc/blanks.h"

namespace {
inline bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
}  // namespace

void SkipBlanks(int16_t length, const char* text, int16_t& pos) {
  int16_t p = pos;
  // A position below 1 never reads in front of the text: it is left as it is.
  while (p <= length && p >= 1 && Blank(text[p - 1])) ++p;
  pos = p;
}

void SkipNonBlanks(int16_t length, const char* text, int16_t& pos) {
  int16_t p = pos;
  while (p <= length && p >= 1 && !Blank(text[p - 1])) ++p;
  pos = p;
}

void TrimBlanksRight(int16_t /*length*/, const char* text, int16_t& pos) {
  int16_t p = pos;
  while (p >= 1 && Blank(text[p - 1])) --p;
  pos = p;
}

void TranslateBytes(char* text, uint16_t count, const uint8_t* table) {
  for (uint16_t i = 0; i < count; ++i)
    text[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
}
