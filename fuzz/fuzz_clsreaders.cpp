// The keyword and subfield readers over an arbitrary parse text; nothing here prompts.
// Asserted for every call: the position only moves forward and never past the end; a test
// that answers false moves nothing; a reader that answers false leaves its variable as it
// was (it is filled with a sentinel first); a keyword test matches exactly when its word (the
// token, or the candidate before "(") has at most 32 characters and MatchKeyword accepts it;
// a numeric or boolean subfield reader consumes exactly what the token reader consumes from
// the same place and converts that text, which must have at most 32 characters.
#include <cstring>

#include "clsproc/clsproc.h"
#include "fuzz/fuzz_common.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

template <typename T>
void Fill(T& v) {
  std::memset(static_cast<void*>(&v), 0xA5, sizeof v);
}

template <typename T>
bool Untouched(const T& v) {
  T s;
  Fill(s);
  return std::memcmp(&v, &s, sizeof v) == 0;
}

// What the token reader makes of the subfield at the current place, the position left alone.
struct Subfield {
  bool ok;
  int16_t end;
  LSTRING<127> text;
};

// The longest keyword, number or boolean subfield text that is judged at all.
constexpr int16_t kJudged = 32;

// The word a keyword test looks at from the current place: the token, or with a subfield the
// run of non-blanks before "(".
LText KeywordWord(bool subfield) {
  int16_t p = ClsPos < 1 ? 1 : ClsPos;
  while (p <= ClsText.len && IsBlank(ClsText.chars[p - 1])) ++p;
  int16_t start = p;
  while (p <= ClsText.len && !IsBlank(ClsText.chars[p - 1]) &&
         !(subfield && ClsText.chars[p - 1] == '('))
    ++p;
  return LText(ClsText.chars + (start - 1), p - start);
}

bool KeywordModel(LText pattern, bool subfield) {
  LText word = KeywordWord(subfield);
  return word.count <= kJudged && MatchKeyword(pattern, word);
}

Subfield PeekToken() {
  int16_t at = ClsPos;
  Subfield s{};
  s.ok = ClsGetSubfieldToken(s.text);
  s.end = ClsPos;
  ClsPos = at;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  uint8_t ops = in.Byte();
  uint8_t ops2 = in.Byte();
  StrAssign(in.Rest(127), ClsText);
  ClsPos = 1;
  static const LText kPatterns[] = {"PA|RMS", "FS", "FULL|_SCREEN", "WI|NDOW", "TEXT_W|INDOW", "PM",
                                    "DEB|UG", "/H|ELP", "?", "|X", "CO|UNT"};
  for (int step = 0; step < 24; ++step) {
    int16_t before = ClsPos;
    LText pattern = kPatterns[(ops + step * 7) % (sizeof kPatterns / sizeof kPatterns[0])];
    int kind = ((ops >> (step % 5)) ^ (ops2 >> (step % 3))) % 11;
    switch (kind) {
      case 0: {
        bool want = KeywordModel(pattern, false);
        bool got = ClsTestKeyword(pattern);
        Check(got == want);
        if (!got) Check(ClsPos == before);
        break;
      }
      case 1: {
        LSTRING<16> keyword = ClsKeyword;
        bool want = KeywordModel(pattern, true);
        bool got = ClsTestKeywordWithSubfield(pattern);
        Check(got == want);
        if (got) {
          // The keyword ends on the "(", the blank after it or the end of the text.
          Check(ClsPos > before);
          Check(ClsPos > ClsText.len || ClsText.chars[ClsPos - 1] == '(' ||
                IsBlank(ClsText.chars[ClsPos - 1]));
          int16_t kept = pattern.count < 16 ? pattern.count : 16;
          Check(ClsKeyword.len == kept && std::memcmp(ClsKeyword.chars, pattern.chars, kept) == 0);
        } else {
          Check(ClsPos == before);
          Check(ClsKeyword.len == keyword.len &&
                std::memcmp(ClsKeyword.chars, keyword.chars, keyword.len) == 0);
        }
        break;
      }
      case 2: {
        LSTRING<20> s;
        Fill(s);
        if (!ClsGetSubfieldString(s)) Check(Untouched(s) && ClsPos == before);
        else Check(s.len <= 20);
        break;
      }
      case 3: {
        Subfield peek = PeekToken();
        LSTRING<5> t;
        Fill(t);
        bool ok = ClsGetSubfieldToken(t);
        Check(ok == peek.ok);
        if (!ok) {
          Check(Untouched(t) && ClsPos == before);
        } else {
          Check(ClsPos == peek.end);
          int16_t n = peek.text.len < 5 ? peek.text.len : 5;
          Check(t.len == n && std::memcmp(t.chars, peek.text.chars, static_cast<size_t>(n)) == 0);
          for (int16_t i = 0; i < t.len; ++i) Check(!IsBlank(t.chars[i]) && t.chars[i] != ')');
        }
        break;
      }
      case 4: case 5: case 6: case 7: {
        // The numeric and boolean readers: the token reader's text, converted.
        Subfield peek = PeekToken();
        int32_t n = 0;
        bool b = false;
        bool judged = peek.ok && peek.text.len <= kJudged;
        bool number = judged && ClsDecodeNumber(peek.text, n);
        bool word = judged && ClsBooleanWord(peek.text, b);
        bool ok;
        if (kind == 4) {
          int32_t v;
          Fill(v);
          ok = ClsGetSubfieldLongInt(v);
          Check(ok == number);
          Check(ok ? v == n : Untouched(v));
        } else if (kind == 5) {
          int16_t v;
          Fill(v);
          ok = ClsGetSubfieldInteger(v);
          Check(ok == (number && n >= -32768 && n <= 32767));
          Check(ok ? v == n : Untouched(v));
        } else if (kind == 6) {
          uint16_t v;
          Fill(v);
          ok = ClsGetSubfieldWord(v);
          Check(ok == (number && n >= 0 && n <= 65535));
          Check(ok ? v == n : Untouched(v));
        } else {
          bool v = false;
          unsigned char raw = 0xA5;
          std::memcpy(&v, &raw, 1);
          ok = ClsGetSubfieldBoolean(v);
          Check(ok == word);
          unsigned char after;
          std::memcpy(&after, &v, 1);
          Check(ok ? v == b : after == 0xA5);
        }
        // A well-formed subfield is consumed even when its conversion fails.
        Check(ClsPos == (peek.ok ? peek.end : before));
        break;
      }
      case 8: {
        ClsUnidentifiedKeyword();
        Check(ClsPos == before);
        break;
      }
      case 9: case 10: {
        bool end = kind == 9 ? ClsAtEnd() : ClsCheckEnd();
        // Only blanks are passed over, all of them.
        for (int16_t p = before; p < ClsPos; ++p) Check(IsBlank(ClsText.chars[p - 1]));
        Check(ClsPos > ClsText.len || !IsBlank(ClsText.chars[ClsPos - 1]));
        Check(end == (ClsPos > ClsText.len));
        break;
      }
    }
    Check(ClsPos >= before && ClsPos <= ClsText.len + 1);
  }
  return 0;
}
