// Blank scanning: the innermost loops of the string utilities, the command-line processor,
// the file-name editor and the hex parser, the translation of a stretch of bytes through a
// table, and the doubled-delimiter quotes they read. A blank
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
// Each of the count bytes at text is replaced by the table's entry at that byte's value (the
// table has 256 entries); a count of 0 changes nothing.
void TranslateBytes(char* text, uint16_t count, const uint8_t* table);
// The string quoted by the delimiter that stands at pos (1 <= pos <= length), up to the next
// delimiter that is not doubled (a doubled one stands for one): its characters go to value,
// at most room of them (those beyond are dropped), their number, all of them counted, to
// count, and pos moves just past the closing delimiter. False when the string is not closed:
// pos and count are left as they were, value may hold its first characters.
bool ScanQuotedString(int16_t length, const char* text, int16_t& pos, char* value, int16_t room,
                      int16_t& count);
