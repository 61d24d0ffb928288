// Quoted strings. Over an arbitrary source at an arbitrary position: a true answer stores
// at most the capacity and moves the position forward, inside the text; a false one leaves
// the destination and the position as they were; nothing past the destination is written. And the round trip: any text, quoted by the rule (a delimiter,
// each delimiter inside doubled, a delimiter), after blanks and before any text that does
// not start with the delimiter, scans back to the text (cut to the capacity) with the
// position just after the closing delimiter.
#include <cstring>
#include <string>

#include "clsproc/clsproc.h"
#include "fuzz/fuzz_common.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Guarded {
  LSTRING<127> dest;
  char guard[8] = {'G', 'G', 'G', 'G', 'G', 'G', 'G', 'G'};
  bool Intact() const { return std::memcmp(guard, "GGGGGGGG", 8) == 0; }
};

void Robust(Pieces& in) {
  int16_t cap = static_cast<int16_t>(in.Byte() % 127 + 1);
  int16_t pos = static_cast<int16_t>(in.Byte() % 130);
  LSTRING<127> source;
  StrAssign(in.Rest(127), source);
  Guarded out;
  std::memset(&out.dest, 0xA5, sizeof out.dest);
  LStrVar dest(&out.dest.len, out.dest.chars, cap);
  if (pos < 1) pos = 1;
  int16_t before = pos;
  if (ClsScanQuoted(source, pos, dest)) {
    Check(*dest.len <= cap && pos > before && pos <= source.len + 1);
  } else {
    LSTRING<127> untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    Check(pos == before && std::memcmp(&out.dest, &untouched, sizeof untouched) == 0);
  }
  Check(out.Intact());
}

void RoundTrip(Pieces& in) {
  uint8_t how = in.Byte();
  char delimiter = (how & 1) ? '"' : '\'';
  int16_t cap = static_cast<int16_t>(in.Byte() % 127 + 1);
  int blanks = (how >> 1) % 4;
  LText text = in.Take(60);
  LText after = in.Rest(127);

  std::string quoted(static_cast<size_t>(blanks), ' ');
  quoted += delimiter;
  for (int16_t i = 0; i < text.count; ++i) {
    if (text.chars[i] == delimiter) quoted += delimiter;
    quoted += text.chars[i];
  }
  quoted += delimiter;
  size_t end = quoted.size();
  if (after.count > 0 && after.chars[0] != delimiter)
    quoted.append(after.chars, static_cast<size_t>(after.count));
  if (quoted.size() > 127) {
    if (end > 127) return;  // a text of delimiters only can double past the parse text's size
    quoted.resize(127);
  }

  LSTRING<127> source;
  StrAssign(LText(quoted.data(), static_cast<int>(quoted.size())), source);
  Guarded out;
  LStrVar dest(&out.dest.len, out.dest.chars, cap);
  int16_t pos = 1;
  Check(ClsScanQuoted(source, pos, dest));
  int16_t kept = text.count < cap ? text.count : cap;
  Check(*dest.len == kept && std::memcmp(dest.chars, text.chars, static_cast<size_t>(kept)) == 0);
  Check(pos == static_cast<int16_t>(end + 1));
  Check(out.Intact());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  if (in.Byte() & 1) RoundTrip(in);
  else Robust(in);
  return 0;
}
