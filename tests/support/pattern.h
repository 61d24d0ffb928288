// A reproducible stream of bytes for checking that data arrive whole and in order: byte
// number pos of the stream with a given seed is always the same, so a writer and a reader
// that never meet agree on every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kt {

// One 64-bit word of the stream: word number index of the stream with this seed.
inline uint64_t PatternWord(uint64_t seed, uint64_t index) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + index + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Bytes pos .. pos + n - 1 of the stream into out.
inline void PatternFill(uint64_t seed, uint64_t pos, char* out, size_t n) {
  while (n > 0) {
    uint64_t word = PatternWord(seed, pos / 8);
    size_t at = static_cast<size_t>(pos % 8);
    size_t k = 8 - at < n ? 8 - at : n;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    std::memcpy(out, bytes + at, k);
    out += k;
    pos += k;
    n -= k;
  }
}

// Where the n bytes at p differ from bytes pos .. pos + n - 1 of the stream: the offset of
// the first difference, or n when they agree.
inline size_t PatternCheck(uint64_t seed, uint64_t pos, const char* p, size_t n) {
  char expect[4096];
  for (size_t done = 0; done < n;) {
    size_t k = n - done < sizeof expect ? n - done : sizeof expect;
    PatternFill(seed, pos + done, expect, k);
    if (std::memcmp(expect, p + done, k) != 0) {
      for (size_t i = 0; i < k; ++i)
        if (expect[i] != p[done + i]) return done + i;
    }
    done += k;
  }
  return n;
}

}  // namespace kt

namespace kt {

// The longest record that RecordMake makes, and the length of its head.
constexpr size_t kRecordMax = 256;
constexpr size_t kRecordHead = 12;

// Record number seq of a stream named by one letter, into out (room for kRecordMax bytes);
// answers its length, 16 to 256. The head is the letter, six digits of seq, a blank, three
// digits of the length and a blank; the body is bytes of the stream's pattern and a
// line end. A record written by one write and read back whole proves it was not torn.
inline size_t RecordMake(char stream, uint32_t seq, char* out) {
  uint64_t seed = static_cast<unsigned char>(stream);
  size_t len = 16 + static_cast<size_t>(PatternWord(seed, seq) % (kRecordMax - 15));
  uint32_t s = seq % 1000000;
  out[0] = stream;
  for (int i = 6; i >= 1; --i, s /= 10) out[i] = static_cast<char>('0' + s % 10);
  out[7] = ' ';
  size_t l = len;
  for (int i = 10; i >= 8; --i, l /= 10) out[i] = static_cast<char>('0' + l % 10);
  out[11] = ' ';
  PatternFill(seed, static_cast<uint64_t>(seq) * kRecordMax, out + kRecordHead, len - kRecordHead - 1);
  out[len - 1] = '\n';
  return len;
}

}  // namespace kt
