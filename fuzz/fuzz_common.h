// Shared by the fuzz targets: the library's modules are started once, as the program does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "monitor/drelmosk.h"
#include "strutils/strutils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DriverStartModules();
  return 0;
}

// Reads the input as a sequence of pieces: a length byte, then that many bytes.
struct Pieces {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  LText Take(size_t most) {
    size_t n = Byte();
    if (n > most) n = most;
    if (n > size - at) n = size - at;
    LText t(reinterpret_cast<const char*>(data + at), static_cast<int>(n));
    at += n;
    return t;
  }
  LText Rest(size_t most) {
    size_t n = size - at < most ? size - at : most;
    LText t(reinterpret_cast<const char*>(data + at), static_cast<int>(n));
    at += n;
    return t;
  }
};
