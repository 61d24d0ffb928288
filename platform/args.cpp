// The argument text of a command line, the split of a parameter text into words, and the
// words of our own argv. The text is the words as they were typed, joined by blanks, so that
// a command-line processor reads what the user wrote; the words themselves go to a program
// started with them unchanged (a start record can name them, see os2.h).
#include <cstring>

#include "platform/internal.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

#ifdef KESTRAVO_FUZZ_HOOKS
int PlatFuzzArgc = 0;
const char* const* PlatFuzzArgv = nullptr;
#endif

namespace plat {

int OwnArgCount() {
#ifdef KESTRAVO_FUZZ_HOOKS
  if (PlatFuzzArgv != nullptr) return PlatFuzzArgc;
#endif
  return LoadArgc();
}

const char* OwnArg(int n) {
#ifdef KESTRAVO_FUZZ_HOOKS
  if (PlatFuzzArgv != nullptr) return n >= 0 && n < PlatFuzzArgc ? PlatFuzzArgv[n] : nullptr;
#endif
  return n >= 0 && n < LoadArgc() ? LoadArgv()[n] : nullptr;
}

}  // namespace plat

size_t PlatJoinArgs(int argc, const char* const* argv, char* out, size_t cap) {
  if (cap == 0) return 0;
  size_t n = 0;
  for (int i = 1; i < argc && argv[i] != nullptr && n + 1 < cap; ++i) {
    if (i > 1) out[n++] = ' ';
    for (const char* a = argv[i]; *a != '\0' && n + 1 < cap; ++a) out[n++] = *a;
  }
  out[n] = '\0';
  return n;
}

uint16_t PlatArgWord(uint16_t n, char* buf, uint32_t cap, uint32_t* length) {
  const char* word = plat::OwnArg(n);
  if (word == nullptr) return ERROR_INVALID_PARAMETER;
  size_t len = std::strlen(word);
  if (cap > 0) {
    size_t k = len < cap - 1 ? len : cap - 1;
    std::memcpy(buf, word, k);
    buf[k] = '\0';
  }
  *length = static_cast<uint32_t>(len);
  return 0;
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
