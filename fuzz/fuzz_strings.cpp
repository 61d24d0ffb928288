// The bounded-string operations against a model on std::string: every result equals the
// model's, and no operation writes past the capacity it was given.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"

namespace {

// The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and count
// as blank.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
void Check(bool ok) {
  if (!ok) std::abort();
}

// A destination of a given capacity inside a larger block whose bytes beyond the capacity
// hold a pattern that must survive.
struct Dest {
  // The length sits outside the character array, so the pattern check in Guarded covers only
  // characters. With a capacity of at most 255, at least 45 pattern bytes follow it.
  uint8_t len = 0;
  char chars[300];
  int16_t cap;
  explicit Dest(int16_t c, LText start) : cap(c) {
    std::memset(chars, 0x5A, sizeof chars);
    int n = start.count < cap ? start.count : cap;
    std::memcpy(chars, start.chars, static_cast<size_t>(n));
    len = static_cast<uint8_t>(n);
  }
  // The view points into this object, so an operation's writes show up in Str and Guarded.
  LStrVar Var() { return LStrVar(&len, chars, cap); }
  std::string Str() const { return std::string(chars, len); }
  void Guarded() const {
    Check(len <= cap);
    for (size_t i = static_cast<size_t>(cap); i < sizeof chars; ++i) Check(chars[i] == 0x5A);
  }
};

std::string S(LText t) { return std::string(t.chars, static_cast<size_t>(t.count)); }
std::string Cut(const std::string& s, int16_t cap) { return s.substr(0, static_cast<size_t>(cap)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  // Gives 1 to 255, so a full destination still fits the one-byte length; byte 255 wraps to
  // capacity 1.
  auto cap = static_cast<int16_t>(in.Byte() % 255 + 1);
  uint8_t op = in.Byte();
  // Reaches -384 to 381, so positions fall before, inside and past a text of at most 255
  // characters.
  auto a = static_cast<int16_t>(static_cast<int8_t>(in.Byte()) * 3);  // positions, widths
  auto b = static_cast<int16_t>(in.Byte() * 2);
  LText start = in.Take(255);
  LText text = in.Rest(255);
  std::string t = S(text);
  Dest d(cap, start);
  // Taken from the destination, so it is already cut to the capacity; append and pad build on it.
  std::string before = d.Str();
  switch (op % 12) {
    case 0:
      StrAssign(text, d.Var());
      Check(d.Str() == Cut(t, cap));
      break;
    case 1:
      StrAppend(d.Var(), text);
      Check(d.Str() == Cut(before + t, cap));
      break;
    case 2: {
      StrSubstring(text, a, b, d.Var());
      // The capacity limits the window of positions, not the characters found in it. With a = -3,
      // b = 6 and room enough, the window is -3 to 2 and yields only characters 1 and 2.
      int32_t count = b > cap ? cap : b;
      std::string want;
      for (int32_t p = a; p < a + count; ++p)
        if (p >= 1 && p <= text.count) want += t[static_cast<size_t>(p - 1)];
      Check(d.Str() == want);
      break;
    }
    case 3: {
      int16_t pos = a;
      StrNextWord(text, pos, d.Var());
      int32_t p = a;
      if (p >= 1) {
        while (p <= text.count && Blank(t[static_cast<size_t>(p - 1)])) ++p;
        int32_t s = p;
        while (p <= text.count && !Blank(t[static_cast<size_t>(p - 1)])) ++p;
        // The guard keeps substr from throwing when the start lies past the text, as with a = 381
        // and a short text.
        std::string word = p > s ? t.substr(static_cast<size_t>(s - 1), static_cast<size_t>(p - s)) : "";
        while (p <= text.count && Blank(t[static_cast<size_t>(p - 1)])) ++p;
        Check(d.Str() == Cut(word, cap));
      } else {
        Check(d.len == 0);  // a position before the text stays where it is
      }
      // For "  ab  c" from 1 the word spans 3 to 4 and the position ends at 7, even if the
      // capacity cut the word.
      Check(pos == p);
      break;
    }
    case 4: {
      bool blank = StrIsBlankFrom(text, a);
      bool want = true;
      for (int32_t p = a < 1 ? 1 : a; p <= text.count; ++p) want = want && Blank(t[static_cast<size_t>(p - 1)]);
      // Below position 1 the call still runs, but its answer is not compared.
      if (a >= 1) Check(blank == want);
      break;
    }
    case 5: {
      char buf[300];
      std::memset(buf, 0x5A, sizeof buf);
      auto bufSize = static_cast<uint16_t>(b % 280);
      StrToZeroTerminated(text, buf, bufSize);
      // Size 0 leaves no room even for the terminator, and bufSize - 1u would wrap below.
      if (bufSize == 0) {
        Check(buf[0] == 0x5A);
      } else {
        size_t n = t.size() < bufSize - 1u ? t.size() : bufSize - 1u;
        Check(std::memcmp(buf, t.data(), n) == 0 && buf[n] == '\0');
        for (size_t i = n + 1; i < sizeof buf; ++i) Check(buf[i] == 0x5A);
      }
      break;
    }
    case 6: {
      // The source holds no more than cap + 1 bytes that may be read.
      std::string z = t;
      size_t room = static_cast<size_t>(cap) + 1;
      if (z.size() > room) z.resize(room);
      char* src = static_cast<char*>(std::malloc(z.size() + 1));
      std::memcpy(src, z.data(), z.size());
      src[z.size()] = '\0';
      StrFromZeroTerminated(src, d.Var());
      // Built from src, not z, because a zero byte inside the text ends the source early.
      Check(d.Str() == Cut(std::string(src), cap));
      std::free(src);
      break;
    }
    case 7: {
      StrAssignTrimmed(text, d.Var());
      std::string want;
      if (t.size() > 0) {
        size_t first = 0, last = t.size();
        while (first < t.size() && Blank(t[first])) ++first;
        while (last > first && Blank(t[last - 1])) --last;
        want = t.substr(first, last - first);
      }
      Check(d.Str() == Cut(want, cap));
      break;
    }
    case 8: {
      StrAssignTrimRight(text, d.Var());
      size_t last = t.size();
      while (last > 0 && Blank(t[last - 1])) --last;
      // Trimming comes before the cut, so "a b" at capacity 2 keeps its blank as "a ".
      Check(d.Str() == Cut(t.substr(0, last), cap));
      break;
    }
    case 9: {
      StrPadRight(d.Var(), a);
      // A target below the current length, negative ones included, changes nothing.
      int32_t target = a < cap ? a : cap;
      std::string want = before;
      while (static_cast<int32_t>(want.size()) < target) want += ' ';
      Check(d.Str() == want);
      break;
    }
    case 10: {
      StrAssignInField(text, a, d.Var());
      std::string want;
      if (a >= 0) {
        want = Cut(t, cap);
        while (static_cast<int32_t>(want.size()) < (a < cap ? a : cap)) want += ' ';
      } else {
        // A negative width aligns right: -6 with "abcd" gives two blanks, and capacity 5 then cuts
        // the end, leaving "  abc".
        int32_t pad = -a - text.count;
        if (pad < 0) pad = 0;
        if (pad > cap) pad = cap;
        want = Cut(std::string(static_cast<size_t>(pad), ' ') + t, cap);
      }
      Check(d.Str() == want);
      break;
    }
    case 11: {
      int16_t pos = 99;
      LText pattern = start;
      bool found = StrFind(text, pattern, pos);
      size_t at = t.find(S(pattern));
      Check(found == (at != std::string::npos));
      // A miss must leave the 99 in place. An empty pattern is found at position 1, since find
      // gives 0 for it.
      Check(found ? pos == static_cast<int16_t>(at + 1) : pos == 99);
      break;
    }
  }
  d.Guarded();
  return 0;
}
