// Pieces shared between the files of the platform layer; nothing outside platform/ sees them.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cerrno>
#include <cstdint>

#include "platform/os2.h"

namespace plat {

// ---- the error path ----
// Every failed system call of the layer ends in one of these: the last system error of the
// calling thread (errno) through the table, or, for a program start, PlatExecErrorFromErrno.
uint16_t LastError();

// Waits until fd is readable (events POLLIN) or writable (POLLOUT).
void WaitReady(int fd, short events);

// Runs a system call (a callable returning -1 with errno set on failure) until it gives a
// result other than "interrupted". With fd >= 0 the call works on that handle as on a
// blocking one: "would block" (a handle that another program left non-blocking) waits for
// the handle to be ready (events as for WaitReady) and tries again. Returns the last result.
template <typename Call>
auto Retry(Call call, int fd = -1, short events = 0) -> decltype(call()) {
  for (;;) {
    auto r = call();
    if (r != -1) return r;
    if (errno == EINTR) continue;
    if (fd >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitReady(fd, events);
      continue;
    }
    return r;
  }
}

// ---- threads ----
// Starts fn(arg) on a detached thread: 0, or the error (a thread limit is 8).
uint16_t StartDetached(void* (*fn)(void*), void* arg);
// Ends the calling thread (DosExit with action 0).
[[noreturn]] void EndThread();

// ---- segments ----
// A new segment of size bytes (1..65536) over memory the table owns, or an alias over the
// caller's memory; 0 when the table is full.
uint16_t SegNew(void* base, uint32_t size, bool owned);
// Lays out an environment segment of cap bytes (the first ones of seg, zero-filled): the
// strings of env that fit, in order (one that does not fit is left out, the rest go on; an
// empty one, which names nothing, is left out too), an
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

// ---- load time ----
// The program's argument count and vector as they were when it was loaded (a copy of the
// pointers: a program may rearrange its own argv). 0 and nullptr if the copy failed.
int LoadArgc();
char** LoadArgv();

// ---- terminal ----
// The controlling terminal, opened close-on-exec on first use; -1 when there is none
// (errno tells why).
int TtyFd();

// ---- signals (signals.cpp) ----
// Notes which signals were ignored when the program was loaded; they stay ignored.
void SigNoteLoadDispositions();
// In the handler of sig: takes sig once more under the disposition act (the default, say, so
// that it stops or ends us as it would have), here and now; the disposition before act goes
// to previous (when given), and act stays until the caller puts one back. Async-signal-safe.
void SigTakeOnce(int sig, const struct sigaction& act, struct sigaction* previous);
// Installs, once, the handlers that pass signals on to the related sessions' process
// groups and do job control for them. A signal that comes while no group is known yet is
// kept and passed on when the first one is.
void SigPassToSessions();
// Installs, once, the handler of SIGCONT (a background read waits for it).
void SigWatchContinue();
// A related session's process group exists (called before the starter's signals are let
// through); pending signals go to it now.
void SigGroupStarted(int pgid);
// Its leader has ended, by signal endSignal or (0) by an exit; signals still go to what is
// left of the group, and one that comes now clears the semaphore of PlatSignalAfterEnd.
void SigGroupEnded(int pgid, int endSignal);
// A start failed: signals kept for it act on us now, when no group is there to take them.
void SigStartFailed();
// Ends the process by SIGINT or SIGQUIT, without a core file, when the latest related
// session ended by that signal and code is its result (128 + N); returns otherwise.
void SigEndLikeChild(uint16_t code);
// After a read of fd answered EIO: while we are in the background of fd, our controlling
// terminal, waits (without spinning) until we are in its foreground again. 1 when it
// waited, 0 when we are in the foreground already, -1 when fd is not our terminal.
int SigWaitForeground(int fd);

// ---- keyboard (kbdvio.cpp) ----
// We run again after a stop: a prompt in raw mode gets its settings back (when we are in
// the terminal's foreground). Async-signal-safe.
void KbdContinued();

// ---- program lookup ----
// The path of a program looked up as execvp does, with the ".EXE" rule: for a name that
// ends in ".EXE" (any case) each PATH directory is tried with the name and then without the
// extension before the next directory (stripped tells that it was found without). 0, or
// the error of the start.
uint16_t LookupProgram(const char* name, char* path, unsigned cap, bool* stripped);

// ---- the keeper of related sessions (keeper.cpp) ----
// Starts, once, the keeper that ends the related sessions' process groups when our process
// ends other than normally (PlatLeaveSessions); 0 or the error.
uint16_t KeeperReady();
// Tells the keeper of the calling process's group: called by a related session's program
// between its start and its exec. Async-signal-safe.
void KeeperAnnounce();

// ---- queues (quecalls.cpp) ----
// The queue of that name fails its reader: once its elements are read, a read answers code
// (the end of a related session could not be reported into it). Nothing when there is no
// such queue.
void QueueFail(const char* name, uint16_t code);

}  // namespace plat
