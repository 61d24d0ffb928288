// blanks.cpp - the blank scans shared by the modules that read text.
#include "strutils/blanks.h"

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
