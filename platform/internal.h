// Pieces shared between the files of the platform layer; nothing outside platform/ sees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os2.h"

namespace plat {

// Segment table. A new segment of size bytes (1..65536) over memory the table owns, or an
// alias over the caller's memory; 0 when the table is full.
uint16_t SegNew(void* base, uint32_t size, bool owned);
// Lays out an environment segment of cap bytes (the first ones of seg, zero-filled): the
// strings of env that fit, in order (one that does not fit is left out, the rest go on), an
// empty string, the path, and at the returned offset the name and the argument text of
// argv[1..argc-1].
uint16_t BuildEnvSeg(const char* const* env, const char* path, const char* name, int argc,
                     const char* const* argv, char* seg, size_t cap);
// The offset of the value of NAME=value among the strings of an environment segment of
// size bytes; false when there is none (or the strings are not closed inside the segment).
bool ScanEnvSeg(const char* seg, size_t size, const char* name, uint16_t* valueOffset);

// Selector of the global information segment; resolving it refreshes the counter.
uint16_t GlobalInfoSel();
void RefreshGlobalInfo();

// The controlling terminal, opened close-on-exec on first use; -1 when there is none
// (errno tells why).
int TtyFd();

// Waits until fd is readable (events POLLIN) or writable (POLLOUT); used when a handle
// that another program left non-blocking answers EAGAIN.
void WaitReady(int fd, short events);

// Ends the calling thread (DosExit with action 0).
[[noreturn]] void EndThread();

}  // namespace plat
