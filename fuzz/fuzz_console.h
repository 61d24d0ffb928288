// Shared by the targets that answer keyboard prompts and reach the program's end. Through the
// fuzz build's hooks of the layer, each keyboard line is the next line of the answers given
// (ended by CR or LF; an empty line once they are used up), and the end of the program
// returns to the target with its exit code instead of ending the fuzzer.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "platform/os2.h"

namespace fuzzcon {

inline const uint8_t* g_answers = nullptr;
inline size_t g_answerSize = 0;
inline size_t g_answerAt = 0;
inline int g_linesRead = 0;
inline std::jmp_buf g_end;
inline uint16_t g_exitCode = 0;

inline uint16_t NextLine(char* buf, uint16_t cap, uint16_t* count) {
  uint16_t n = 0;
  while (g_answerAt < g_answerSize) {
    char c = static_cast<char>(g_answers[g_answerAt++]);
    if (c == '\r' || c == '\n') break;
    if (n < cap) buf[n++] = c;  // a line longer than the buffer loses its end, as typed
  }
  *count = n;
  ++g_linesRead;
  return 0;
}

[[noreturn]] inline void Ended(uint16_t code) {
  g_exitCode = code;
  std::longjmp(g_end, 1);
}

[[noreturn]] inline void Forbidden(uint16_t) { __builtin_trap(); }

// Keyboard lines from the answers; the end of the program comes back to setjmp(g_end) when
// `survive`, and is a finding otherwise.
inline void Answer(const uint8_t* answers, size_t size, bool survive) {
  g_answers = answers;
  g_answerSize = size;
  g_answerAt = 0;
  g_linesRead = 0;
  PlatFuzzKeyboardLine = NextLine;
  PlatFuzzProcessExit = survive ? Ended : Forbidden;
}

}  // namespace fuzzcon
