// The hex parsers against the formatters and over arbitrary text.
// Round trip: a value written with HexWord or HexDigits (n digits, upper or lower case,
// blanks around) parses back to its n low digits, through ParseHexWord for up to 4 digits
// (more are refused: leading zeros count) and ParseHexLong for up to 8; a byte string
// written with HexBytes, its pairs together or apart, some runs written as quoted strings
// (either quote, doubled inside), parses back to the bytes with ParseHexString, and is
// refused when the destination is too small. Over any text: a parser that answers false
// leaves its result as it was; a byte string never exceeds its capacity or writes past it;
// the word and long parsers agree where both accept.
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "hexutils/hexutils.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Guarded {
  LSTRING<255> bytes;
  char guard[8] = {'G', 'G', 'G', 'G', 'G', 'G', 'G', 'G'};
  Guarded() { std::memset(&bytes, 0xA5, sizeof bytes); }
  bool Intact() const { return std::memcmp(guard, "GGGGGGGG", 8) == 0; }
  bool Untouched() const {
    LSTRING<255> s;
    std::memset(&s, 0xA5, sizeof s);
    return std::memcmp(&bytes, &s, sizeof s) == 0;
  }
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

LText Text(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }

void Values(Pieces& in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | in.Byte();
  uint8_t how = in.Byte();
  int16_t n = static_cast<int16_t>(how % 9 + 1);  // 1..9 digits
  std::string digits;
  if (how & 0x10) {
    char field[4];
    HexWord(static_cast<uint16_t>(v), field);
    digits.assign(field, 4);
    n = 4;
  } else {
    char field[16];
    HexDigits(v, field, n);
    digits.assign(field, static_cast<size_t>(n));
  }
  if (how & 0x20) digits = Lower(digits);
  std::string text = std::string((how >> 6) & 1, ' ') + digits + std::string(how >> 7, '\t');
  uint32_t want = n >= 8 ? v : v & ((1u << (4 * n)) - 1);

  uint32_t l = 0xA5A5A5A5;
  bool longOk = ParseHexLong(Text(text), l);
  Check(longOk == (n <= 8));
  Check(longOk ? l == want : l == 0xA5A5A5A5);
  uint16_t w = 0xA5A5;
  bool wordOk = ParseHexWord(Text(text), w);
  Check(wordOk == (n <= 4));
  Check(wordOk ? w == want : w == 0xA5A5);
}

void Bytes(Pieces& in) {
  uint8_t how = in.Byte();
  int16_t cap = static_cast<int16_t>(in.Byte() % 255 + 1);
  uint8_t layout = in.Byte();
  LText bytes = in.Take(80);
  std::string text;
  // Runs of up to 8 bytes, each written as hex or as a quoted string, as the layout bits say.
  bool lastQuoted = false;
  for (int16_t at = 0, run = 0; at < bytes.count; at = static_cast<int16_t>(at + 8), ++run) {
    int16_t n = bytes.count - at < 8 ? static_cast<int16_t>(bytes.count - at) : 8;
    bool quoted = (layout >> (run % 8)) & 1;
    // Two quoted runs side by side would read as one holding a quote: a blank parts them.
    if (((how & 2) || (quoted && lastQuoted)) && !text.empty()) text += ' ';
    lastQuoted = quoted;
    if (quoted) {
      char q = (how & 4) ? '"' : '\'';
      text += q;
      for (int16_t i = 0; i < n; ++i) {
        if (bytes.chars[at + i] == q) text += q;
        text += bytes.chars[at + i];
      }
      text += q;
    } else {
      for (int16_t i = 0; i < n; ++i) {
        char pair[2];
        HexBytes(bytes.chars + at + i, pair, 1);
        std::string p(pair, 2);
        text += (how & 8) ? Lower(p) : p;
        if ((how & 1) && i + 1 < n) text += ' ';
      }
    }
  }
  if (how & 16) text += "  ";
  if (text.size() > 255) return;
  Guarded out;
  LStrVar dest(&out.bytes.len, out.bytes.chars, cap);
  bool ok = ParseHexString(Text(text), dest);
  Check(out.Intact());
  Check(ok == (bytes.count <= cap));
  if (ok) {
    Check(*dest.len == bytes.count);
    Check(std::memcmp(dest.chars, bytes.chars, static_cast<size_t>(bytes.count)) == 0);
  } else {
    Check(out.Untouched());
  }
  // HexBytes of the whole block is the pairs written together.
  std::string all(2 * static_cast<size_t>(bytes.count), '?');
  HexBytes(bytes.chars, all.data(), static_cast<uint16_t>(bytes.count));
  for (int16_t i = 0; i < bytes.count; ++i) {
    char pair[2];
    HexByte(static_cast<uint8_t>(bytes.chars[i]), pair);
    Check(all.compare(2 * static_cast<size_t>(i), 2, pair, 2) == 0);
  }
}

void Anything(Pieces& in) {
  int16_t cap = static_cast<int16_t>(in.Byte() % 255 + 1);
  LText text = in.Rest(255);
  Guarded out;
  LStrVar bytes(&out.bytes.len, out.bytes.chars, cap);
  if (ParseHexString(text, bytes)) Check(*bytes.len <= cap);
  else Check(out.Untouched());
  Check(out.Intact());
  for (int i = cap; i < 255; ++i) Check(static_cast<uint8_t>(out.bytes.chars[i]) == 0xA5);
  uint16_t w = 0xA5A5;
  bool wordOk = ParseHexWord(text, w);
  if (!wordOk) Check(w == 0xA5A5);
  uint32_t l = 0xA5A5A5A5;
  bool longOk = ParseHexLong(text, l);
  if (!longOk) Check(l == 0xA5A5A5A5);
  if (wordOk) Check(longOk && l == w);  // both agree where both accept
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  switch (in.Byte() % 3) {
    case 0: Values(in); break;
    case 1: Bytes(in); break;
    default: Anything(in); break;
  }
  return 0;
}
