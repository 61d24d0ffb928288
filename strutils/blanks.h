// Blank scanning: the innermost loops of the string utilities, the command-line processor,
// the file-name editor and the hex parser, and the doubled-delimiter quotes they read. A blank
// is any character of code 0x20 or less (unsigned); 0x21 and up, 0x80..0xFF included, are
// non-blank. Positions are 1-based and compared signed; the text is scanned in place.
#pragma once

#include <cstdint>

// Whether c is a blank.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// While pos <= length and text[pos] is blank: pos + 1.
void SkipBlanks(int16_t length, const char* text, int16_t& pos);
// While pos <= length and text[pos] is non-blank: pos + 1.
void SkipNonBlanks(int16_t length, const char* text, int16_t& pos);
// While pos >= 1 and text[pos] is blank: pos - 1. The length is not consulted; the result
// is the last non-blank position, or 0.
void TrimBlanksRight(int16_t length, const char* text, int16_t& pos);
