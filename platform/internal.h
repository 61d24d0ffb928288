// Pieces shared between the files of the platform layer; nothing outside platform/ sees them.
#pragma once

#include <cstdint>

#include "platform/os2.h"

namespace plat {

// Arguments of the process, captured when the program is loaded.
int Argc();
char** Argv();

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

// The path of a program looked up as execvp does, with the ".EXE" rule (stripped tells
// whether the name was found only without it). 0 or an error.
uint16_t LookupProgram(const char* name, char* path, unsigned cap, bool* stripped);

// Environment strings for a new program, from an environment segment.
char** EnvFromSegment(FarPtr env);

// Puts signal dispositions and the mask back to their defaults; async-signal-safe, for the
// child between fork and exec.
void ResetSignalsForChild();

// Ends the calling thread (DosExit with action 0).
[[noreturn]] void EndThread();

}  // namespace plat
