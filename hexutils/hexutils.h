// HEXUTILS: hexadecimal digits of values, a console hex dump that a key at the terminal
// interrupts, and the reverse conversions from hexadecimal text. Output digits are upper
// case; console output goes through ConWrite and ConWriteLine.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

// Module start-up (interface version 3): starts SYSCTL, STRUTILS and ASMUTILS.
void HexUtilsStart(uint16_t version);

void HexByte(uint8_t value, char* field);   // 2 digits
void HexWord(uint16_t value, char* field);  // 4 digits, high byte first
// Two digits per source byte.
void HexBytes(const void* source, char* dest, uint16_t count);
// The n low-order digits, right-aligned in field[0..n-1]; positions beyond the eighth from
// the right hold "0".
void HexDigits(uint32_t value, char* field, int16_t n);
// One dump line for the first up to 16 of the available bytes: digits in groups of four
// bytes (or, grouping, a separator after every byte and "-" in the middle), " /", the
// characters 0x20 to 0xA5 as themselves (but 0x80 to 0x9F, control codes on a terminal, as
// "."), "/". Missing bytes keep their columns as blanks.
void FormatDumpLine(const void* block, int32_t available, bool grouping, LStrVar line);
// Writes the dump of count bytes, one line per 16, each line optionally after its offset.
// A key waiting at the terminal ends it with "--- HEX DUMP INTERRUPTED ---"; without a
// terminal no key is waiting and the whole block is dumped.
void HexDump(const void* block, uint16_t count, bool offsets);
void WriteHexByte(uint8_t value);
void WriteHexWord(uint16_t value);
// n of 0 or less writes nothing; above 80 counts as 80.
void WriteHexDigits(uint32_t value, int16_t n);
// 0..15 for "0".."9", "a".."f", "A".."F"; false otherwise, value untouched.
bool HexDigitValue(char c, uint8_t& value);
// Optional blanks, 1..4 (1..8) hex digits, optional blanks; value untouched on false.
bool ParseHexWord(LText text, uint16_t& value);
bool ParseHexLong(LText text, uint32_t& value);
// Two-digit hex bytes and quoted strings (' or ", doubled to stand for themselves),
// separated by blanks or not; false for anything else or when the bytes do not fit. The
// byte string is written only when the answer is true.
bool ParseHexString(LText text, LStrVar bytes);
