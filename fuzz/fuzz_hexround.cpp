// The hex parsers against the formatters: a value written with HexDigits, HexWord or HexByte
// (and blanks around it) parses back to itself; bytes written as hex pairs and quoted runs
// parse back to the same bytes; a parse that answers false leaves its result untouched.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "hexutils/hexutils.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}
LText T(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | in.Byte();
  uint8_t shape = in.Byte();
  auto n = static_cast<int16_t>(shape % 8 + 1);
  std::string lead(static_cast<size_t>(shape >> 5), ' '), trail(static_cast<size_t>((shape >> 3) & 3), '\t');

  char digits[8];
  HexDigits(value, digits, n);
  std::string text = lead + std::string(digits, static_cast<size_t>(n)) + trail;
  uint32_t mask = n == 8 ? 0xFFFFFFFFu : (1u << (4 * n)) - 1;
  uint32_t l = 0x12345678;
  Check(ParseHexLong(T(text), l) && l == (value & mask));
  uint16_t w = 0x4321;
  bool wordOk = ParseHexWord(T(text), w);
  Check(wordOk == (n <= 4));
  Check(wordOk ? w == (value & mask) : w == 0x4321);
  char four[4];
  HexWord(static_cast<uint16_t>(value), four);
  Check(ParseHexWord(T(std::string(four, 4)), w) && w == static_cast<uint16_t>(value));

  // A byte string: each byte as a hex pair (either case) or inside a quoted run.
  LText bytes = in.Rest(200);
  std::string formatted;
  for (int16_t i = 0; i < bytes.count;) {
    auto c = static_cast<uint8_t>(bytes.chars[i]);
    if ((c & 3) == 0 && c > 0x20) {  // a quoted run of the next bytes that are not blanks
      char q = (c & 4) ? '"' : '\'';
      formatted += q;
      while (i < bytes.count && static_cast<uint8_t>(bytes.chars[i]) > 0x20 && (static_cast<uint8_t>(bytes.chars[i]) & 3) == 0) {
        formatted += bytes.chars[i];
        if (bytes.chars[i] == q) formatted += q;
        ++i;
      }
      formatted += q;
    } else {
      char pair[2];
      HexByte(c, pair);
      if (c & 8) pair[0] = static_cast<char>(std::tolower(pair[0])), pair[1] = static_cast<char>(std::tolower(pair[1]));
      formatted.append(pair, 2);
      ++i;
    }
    if (shape & 1) formatted += ' ';
  }
  LSTRING<255> out;
  StrAssign("unchanged", out);
  if (formatted.size() <= 255) {
    Check(ParseHexString(T(formatted), out));
    Check(std::string(out.chars, out.len) == std::string(bytes.chars, static_cast<size_t>(bytes.count)));
  }
  // Cut anywhere the text may stop being valid; on false nothing of the result changes.
  std::string cut = formatted.substr(0, formatted.size() / 2 + (shape & 1));
  if (cut.size() <= 255) {
    LSTRING<255> before = out;
    if (!ParseHexString(T(cut), out)) Check(std::memcmp(&before, &out, sizeof out) == 0);
  }
  return 0;
}
