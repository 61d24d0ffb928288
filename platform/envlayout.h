// The layout of an environment segment, a function of its inputs alone: the layer's DosGetEnv
// builds the segment with it, DosScanEnv reads it, and the fuzz target and the tests check it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Lays out an environment segment of cap bytes (the first ones of seg, zero-filled): the
// strings of env that fit, in order (one that does not fit is left out, and given to leftOut
// when there is one, the rest go on; an empty one, which names nothing, is left out too), an
// empty string, the path, and at the returned offset the name and the argument text of
// argv[1..argc-1].
uint16_t BuildEnvSeg(const char* const* env, const char* path, const char* name, int argc,
                     const char* const* argv, char* seg, size_t cap, void (*leftOut)(const char*) = nullptr);
// The offset of the value of NAME=value among the strings of an environment segment of
// size bytes; false when there is none (or the strings are not closed inside the segment).
bool ScanEnvSeg(const char* seg, size_t size, const char* name, uint16_t* valueOffset);

}  // namespace plat
