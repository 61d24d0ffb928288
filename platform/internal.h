// Pieces shared between the files of the platform layer; nothing outside platform/ sees them.
// (What the tests may read lives in headers of its own: the table of the sessions' signals,
// sigtable.h, and the layout of the environment segment, envlayout.h.)
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cerrno>
#include <cstdint>

#include "platform/envlayout.h"
#include "platform/os2.h"
#include "platform/sigtable.h"

#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

// Code that runs in another process on our memory, or on a copy of it, where a runtime's state
// belongs to the threads we had when it was made (a new program's process between its start
// and its exec, the keeper's announcement): left out of the sanitizers' instrumentation.
#define CHILD_SIDE __attribute__((no_sanitize("address", "thread", "undefined")))

namespace plat {

// Built with a sanitizer whose runtime keeps its state in our memory (address, thread): such a
// build starts its processes on a copy of our memory, never on our memory itself.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedMemory = true;
#else
constexpr bool kSanitizedMemory = false;
#endif

// Built with the thread sanitizer, which runs a signal's handler only once the call the signal
// came in has returned.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// ---- the error path ----
// Every failed system call of the layer ends in one of these: the last system error of the
// calling thread (errno) through the table, or, for a program start, PlatExecErrorFromErrno.
uint16_t LastError();
// The same for a write to fd: a terminal that has hung up (or whose other side has closed)
// answers EIO, and a socket whose reader closed with data unread ECONNRESET; both read as a
// broken pipe.
uint16_t LastWriteError(int fd);
// The readings of a few calls that differ from the table (errmap.cpp), each for the call it
// names: an open of name that found nothing (3 when a directory on the way is missing, 2
// for the file itself), a lock that another open holds (a sharing violation), a seek before
// the start (a negative seek), two handles that the system will not splice (an invalid
// function: the caller reads and writes instead), a flush of what has nothing to flush (a
// pipe, a terminal, a read-only file system: 0), a close that a signal interrupted (the
// descriptor is gone all the same: 0).
uint16_t LastOpenError(const char* name);
uint16_t LastLockError();
uint16_t LastSeekError();
uint16_t LastSpliceError();
uint16_t LastFlushError();
uint16_t LastCloseError();

// Writes all n bytes to fd, or until a real error comes (a signal never makes it short); the
// one write loop of the layer. 0, or the error (plat::LastWriteError's reading: a terminal that
// has hung up and a socket whose reader closed are a broken pipe); written: the bytes that went.
uint16_t WriteWhole(int fd, const void* buf, size_t n, size_t* written);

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

// Changes the calling thread's mask for signal sig alone (how: SIG_BLOCK or SIG_UNBLOCK);
// *old, when given, gets the mask it had.
inline void MaskSignal(int how, int sig, sigset_t* old = nullptr) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(how, &one, old);
}

// A system call made by the bare instruction: the result, or -errno; errno is never touched.
// For code that runs on another thread's thread pointer (the keeper, a child between its
// start and its exec), where the C library's errno is somebody else's.
inline long RawSyscall(long n, long a1, long a2, long a3, long a4, long a5, long a6) {
#if defined(__x86_64__)
  long ret;
  register long r10 asm("r10") = a4;
  register long r8 asm("r8") = a5;
  register long r9 asm("r9") = a6;
  asm volatile("syscall"
               : "=a"(ret)
               : "a"(n), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  register long x8 asm("x8") = n;
  register long x0 asm("x0") = a1;
  register long x1 asm("x1") = a2;
  register long x2 asm("x2") = a3;
  register long x3 asm("x3") = a4;
  register long x4 asm("x4") = a5;
  register long x5 asm("x5") = a6;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
  return x0;
#else
  // Elsewhere through the C library, which sets errno on a failure.
  int saved = errno;
  long r = syscall(n, a1, a2, a3, a4, a5, a6);
  if (r == -1) r = -errno;
  errno = saved;
  return r;
#endif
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
// Selector of the global information segment; resolving it refreshes the counter.
uint16_t GlobalInfoSel();
void RefreshGlobalInfo();

// ---- load time ----
// The program's argument count and vector as they were when it was loaded (a copy of the
// pointers: a program may rearrange its own argv). 0 and nullptr if the copy failed.
int LoadArgc();
char** LoadArgv();
// Our own argv as the calls of the command line see it (the fuzz build may put another in its
// place): the number of words, and word n (nullptr beyond them).
int OwnArgCount();
const char* OwnArg(int n);

// ---- pipes (splice.cpp) ----
// The pipe of fd was made by us (DosMakePipe): PlatSetPipeSlots may give it more room.
void NotePipeMade(int fd);

// ---- terminal ----
// The controlling terminal, opened close-on-exec on first use; -1 when there is none
// (errno tells why).
int TtyFd();

// ---- keyboard (kbdvio.cpp) ----
// We run again after a stop: a prompt in raw mode gets its settings back (when we are in
// the terminal's foreground). Async-signal-safe.
void KbdContinued();

// ---- program lookup ----
// The path of a program looked up as execvp does, with the ".EXE" rule: for a name that
// ends in ".EXE" (any case) each PATH directory is tried with the name and then without the
// extension before the next directory. found: the length of the name that was found (the
// name's own, or without its ".EXE"). 0, or the error of the start.
uint16_t LookupProgram(const char* name, char* path, unsigned cap, size_t* found);

// ---- queues (quecalls.cpp) ----
// The queue of that name fails its reader: once its elements are read, a read answers code
// (the end of a related session could not be reported into it). Nothing when there is no
// such queue.
void QueueFail(const char* name, uint16_t code);

}  // namespace plat
