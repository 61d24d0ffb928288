// Pieces shared between the files of the platform layer; nothing outside platform/ sees them.
#pragma once

#include <cstdint>

#include "platform/os2.h"

namespace plat {

// Segment table. A new segment of size bytes (1..65536) over memory the table owns, or an
// alias over the caller's memory; 0 when the table is full.
uint16_t SegNew(void* base, uint32_t size, bool owned);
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
