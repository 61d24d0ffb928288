// One dump line for every capacity, count of available bytes and grouping, compared with the
// layout the dump is defined by, built here from that definition:
//   for i = 0 to 15, while the line has room for three more characters: the two digits of
//   byte i when i < available, else two blanks; without grouping a blank after bytes 3, 7,
//   11 and 15; with grouping a separator after every byte, "-" after byte 7 when more than
//   8 bytes are available, else a blank. Then " /" (cut at the capacity); then for each
//   available byte of the 16 while there is room for one more character, the byte itself
//   when it is 0x20 to 0xA5 (less 0x80 to 0x9F, which terminals take as control codes),
//   else "."; then "/" (cut at the capacity).
// Nothing past the capacity is written.
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "hexutils/hexutils.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Expected(const uint8_t* b, int32_t available, bool grouping, size_t cap) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string line;
  auto put = [&](char c) {
    if (line.size() < cap) line += c;
  };
  for (int i = 0; i < 16 && line.size() + 3 <= cap; ++i) {
    if (i < available) {
      line += kDigits[b[i] >> 4];
      line += kDigits[b[i] & 15];
    } else {
      line += "  ";
    }
    if (!grouping) {
      if (i % 4 == 3) line += ' ';
    } else {
      line += (i == 7 && available > 8) ? '-' : ' ';
    }
  }
  put(' ');
  put('/');
  for (int i = 0; i < 16 && i < available && line.size() < cap; ++i) {
    bool shown = b[i] >= 0x20 && b[i] <= 0xA5 && !(b[i] >= 0x80 && b[i] <= 0x9F);
    line += shown ? static_cast<char>(b[i]) : '.';
  }
  put('/');
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  int16_t cap = static_cast<int16_t>(in.Byte() % 127 + 1);
  bool grouping = in.Byte() & 1;
  // Counts from below zero to past the 16 of a line; a few far out as well.
  uint8_t a = in.Byte();
  int32_t available = a < 0xF0 ? static_cast<int32_t>(a % 28) - 4
                     : a & 1     ? 0x7FFFFFFF - (a & 2)
                                 : -0x7FFFFFFF - 1 + (a & 2);
  uint8_t block[16] = {};
  for (uint8_t& b : block) b = in.Byte();
  struct {
    LSTRING<127> line;
    char guard[8] = {'G', 'G', 'G', 'G', 'G', 'G', 'G', 'G'};
  } out;
  std::memset(out.line.chars, 0x5A, sizeof out.line.chars);
  LStrVar line(&out.line.len, out.line.chars, cap);
  FormatDumpLine(block, available, grouping, line);
  Check(std::memcmp(out.guard, "GGGGGGGG", 8) == 0);
  // Not a byte beyond the capacity is written.
  for (int i = cap; i < 127; ++i) Check(out.line.chars[i] == 0x5A);
  std::string want = Expected(block, available, grouping, static_cast<size_t>(cap));
  Check(*line.len == want.size() && std::memcmp(line.chars, want.data(), want.size()) == 0);
  // Full lines have their fixed shape: the character column starts at the same place
  // whatever the count, and the line is 55 characters long with 16 bytes.
  if (cap == 127) {
    size_t column = grouping ? 48 + 2 : 36 + 2;
    Check(want.size() >= column && want.compare(column - 2, 2, " /") == 0);
    if (available >= 16 && !grouping) Check(want.size() == 55);
  }
  return 0;
}
