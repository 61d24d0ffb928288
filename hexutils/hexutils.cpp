// hexutils.cpp - hex digits, the console hex dump and the parsing of hex text.
#include "hexutils/hexutils.h"

#include "strutils/blanks.h"
#include "platform/os2.h"
#include "strutils/asmutasm.h"
#include "strutils/asmutils.h"
#include "syslib/sysctl.h"
#include "syslib/sysint.h"

namespace {

ModuleRecord g_self{nullptr, "HEXUTILS", 3};
const char kDigits[] = "0123456789ABCDEF";

bool Room(LStrVar s, int n) { return *s.len + n <= s.cap; }

void Put(LStrVar s, char c) {
  if (*s.len < s.cap) s.chars[(*s.len)++] = c;
}

// Bytes shown as themselves in the character column: 0x20 to 0xA5, less 0x80 to 0x9F,
// which a terminal takes as control codes (a dumped file must not drive it).
bool Shown(uint8_t c) { return c >= 0x20 && c <= 0xA5 && !(c >= 0x80 && c <= 0x9F); }

// Whether a key is waiting at the terminal (and taken). Without a terminal no key can
// come: the answer is "none", so that a dump without one runs to its end.
bool KeyWaiting() {
  KBDKEYINFO key{};
  if (KbdCharIn(&key, KBD_NO_WAIT, 0) != 0) return false;
  return (key.fbStatus & KBD_FINAL_CHAR) != 0;
}

bool ParseHex(LText text, int maxDigits, uint32_t& value) {
  int16_t p = 1;
  SkipBlanks(text.count, text.chars, p);
  uint32_t v = 0;
  int digits = 0;
  uint8_t d;
  while (p <= text.count && HexDigitValue(text.chars[p - 1], d)) {
    if (++digits > maxDigits) return false;
    v = v << 4 | d;
    ++p;
  }
  if (digits == 0 || !StrIsBlankFrom(text, p)) return false;
  value = v;
  return true;
}

}  // namespace

void HexUtilsStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysCtlStart(1);
  StrUtilsStart(2);
  AsmUtilsStart(1);
}

void HexByte(uint8_t value, char* field) { BytesToHex(&value, field, 1, kDigits); }

void HexWord(uint16_t value, char* field) {
  uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  BytesToHex(bytes, field, 2, kDigits);
}

void HexBytes(const void* source, char* dest, uint16_t count) {
  BytesToHex(source, dest, count, kDigits);
}

void HexDigits(uint32_t value, char* field, int16_t n) {
  for (int16_t k = n; k >= 1; k = static_cast<int16_t>(k - 2)) {
    auto byte = static_cast<uint8_t>(value);
    value >>= 8;
    field[k - 1] = kDigits[byte & 0x0F];
    if (k - 1 >= 1) field[k - 2] = kDigits[byte >> 4];
  }
}

void FormatDumpLine(const void* block, int32_t available, bool grouping, LStrVar line) {
  const auto* b = static_cast<const uint8_t*>(block);
  *line.len = 0;
  for (int i = 0; i < 16 && Room(line, 3); ++i) {
    if (i < available) {
      Put(line, kDigits[b[i] >> 4]);
      Put(line, kDigits[b[i] & 0x0F]);
    } else {
      Put(line, ' ');
      Put(line, ' ');
    }
    if (!grouping) {
      if (i % 4 == 3) Put(line, ' ');
    } else {
      Put(line, i == 7 && available > 8 ? '-' : ' ');
    }
  }
  StrAppend(line, " /");
  for (int i = 0; i < 16 && i < available && Room(line, 1); ++i)
    Put(line, Shown(b[i]) ? static_cast<char>(b[i]) : '.');
  StrAppend(line, "/");
}

void HexDump(const void* block, uint16_t count, bool offsets) {
  if (count == 0) {
    ConWriteLine("0 BYTES TO DUMP");
    return;
  }
  const auto* b = static_cast<const uint8_t*>(block);
  // The offset runs in 32 bits: a last line at 0xFFF0 must not wrap back to 0.
  for (uint32_t offset = 0; offset < count; offset += 16) {
    if (KeyWaiting()) {
      ConWriteLine("--- HEX DUMP INTERRUPTED ---");
      return;
    }
    if (offsets) {
      WriteHexWord(static_cast<uint16_t>(offset));
      ConWrite("  ");
    }
    LSTRING<127> line;
    FormatDumpLine(b + offset, static_cast<int32_t>(count - offset), false, line);
    ConWriteLine(line);
  }
}

void WriteHexByte(uint8_t value) {
  char f[2];
  HexByte(value, f);
  ConWrite(LText(f, 2));
}

void WriteHexWord(uint16_t value) {
  char f[4];
  HexWord(value, f);
  ConWrite(LText(f, 4));
}

void WriteHexDigits(uint32_t value, int16_t n) {
  if (n <= 0) return;
  if (n > 80) n = 80;
  char f[80];
  HexDigits(value, f, n);
  ConWrite(LText(f, n));
}

bool HexDigitValue(char c, uint8_t& value) {
  if (c >= '0' && c <= '9') value = static_cast<uint8_t>(c - '0');
  else if (c >= 'a' && c <= 'f') value = static_cast<uint8_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') value = static_cast<uint8_t>(c - 'A' + 10);
  else return false;
  return true;
}

bool ParseHexWord(LText text, uint16_t& value) {
  uint32_t v = 0;
  if (!ParseHex(text, 4, v)) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

bool ParseHexLong(LText text, uint32_t& value) { return ParseHex(text, 8, value); }

bool ParseHexString(LText text, LStrVar bytes) {
  // Built aside and stored only when the whole text is good: on false the caller's string
  // is left as it was.
  char work[255];
  const int16_t cap = bytes.cap < static_cast<int16_t>(sizeof work) ? bytes.cap : static_cast<int16_t>(sizeof work);
  int16_t p = 1;
  int16_t k = 0;
  while (p <= text.count) {
    char c = text.chars[p - 1];
    if (IsBlank(c)) {
      ++p;
    } else if (c == '\'' || c == '"') {
      int16_t count = 0;
      int16_t room = static_cast<int16_t>(cap - k);
      if (!ScanQuotedString(text.count, text.chars, p, work + k, room, count) || count > room) return false;
      k = static_cast<int16_t>(k + count);
    } else {
      uint8_t hi, lo;
      if (p + 1 > text.count || !HexDigitValue(c, hi) || !HexDigitValue(text.chars[p], lo)) return false;
      if (k >= cap) return false;
      work[k++] = static_cast<char>(hi << 4 | lo);
      p = static_cast<int16_t>(p + 2);
    }
  }
  for (int16_t i = 0; i < k; ++i) bytes.chars[i] = work[i];
  *bytes.len = static_cast<uint8_t>(k);
  return true;
}
