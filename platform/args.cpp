// The argument text of a command line and its split back into words. The two rules are
// inverses: splitting the joined text of any argv gives that argv back.

#include "platform/os2.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool NeedsQuotes(const char* a) {
  if (*a == '\0') return true;
  for (; *a != '\0'; ++a)
    if (IsBlank(*a) || *a == '"') return true;
  return false;
}

}  // namespace

size_t PlatJoinArgs(int argc, const char* const* argv, char* out, size_t cap) {
  if (cap == 0) return 0;
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < cap) out[n++] = c;
  };
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (i > 1) put(' ');
    const char* a = argv[i];
    if (!NeedsQuotes(a)) {
      for (; *a != '\0'; ++a) put(*a);
      continue;
    }
    put('"');
    for (; *a != '\0'; ++a) {
      if (*a == '"') put('"');
      put(*a);
    }
    put('"');
  }
  out[n] = '\0';
  return n;
}

int PlatSplitArgs(const char* text, char* out, size_t cap, char** words, int maxWords) {
  size_t n = 0;
  int count = 0;
  size_t i = 0;
  auto put = [&](char c) {
    if (n >= cap) return false;
    out[n++] = c;
    return true;
  };
  for (;;) {
    while (text[i] != '\0' && IsBlank(text[i])) ++i;
    if (text[i] == '\0') break;
    if (count >= maxWords) return -1;
    words[count++] = out + n;
    while (text[i] != '\0' && !IsBlank(text[i])) {
      if (text[i] != '"') {
        if (!put(text[i++])) return -1;
        continue;
      }
      ++i;  // a quoted run: blanks kept, a doubled quote stands for one
      while (text[i] != '\0') {
        if (text[i] == '"') {
          if (text[i + 1] != '"') {
            ++i;
            break;
          }
          ++i;
        }
        if (!put(text[i++])) return -1;
      }
    }
    if (!put('\0')) return -1;
  }
  return count;
}
