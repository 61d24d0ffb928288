// Pieces shared between the files of the platform layer; nothing outside platform/ sees them.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cerrno>
#include <cstdint>

#include "platform/os2.h"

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

// ---- signals (signals.cpp) ----
// The signals of the related sessions: each one that reaches us and goes on to their process
// groups, or that does job control for them, with what it is to us. This table is the only
// list of them: the handlers, the dispositions noted at load time, the prompt's putting back
// of the terminal (kbdvio.cpp) and the tests all read it.
struct SignalRow {
  int sig;
  // Job control: stops the groups, then us. Every other signal of the table is passed on.
  bool stop;
  // Meant to end a program (a hangup, the keyboard's, kill's default): one that comes after a
  // related session's end ends the wait for its output, and then us.
  bool ending;
  // Ends a program that does not catch it. Passed on, it is followed by SIGCONT, so that a
  // program that stopped itself gets it too; as PID 1 we end with 128 + N by it.
  bool endsByDefault;
  // Sent by the terminal's keys (Ctrl-C, Ctrl-\, Ctrl-Z).
  bool fromKeys;
};
inline constexpr SignalRow kSignals[] = {
    {SIGHUP, false, true, true, false},    {SIGINT, false, true, true, true},
    {SIGQUIT, false, true, true, true},    {SIGTERM, false, true, true, false},
    {SIGUSR1, false, false, true, false},  {SIGUSR2, false, false, true, false},
    {SIGALRM, false, false, true, false},  {SIGWINCH, false, false, false, false},
    {SIGTSTP, true, false, false, true},   {SIGTTIN, true, false, false, false},
    {SIGTTOU, true, false, false, false},
};
// Passed on, then SIGCONT.
constexpr bool SigContinues(const SignalRow& s) { return !s.stop && s.endsByDefault; }
// A prompt in raw mode puts the terminal back before it: it would end the program, or stop it
// from the keyboard.
constexpr bool SigPutsTerminalBack(const SignalRow& s) { return s.endsByDefault || (s.stop && s.fromKeys); }
// The row of sig; nullptr when the table has none.
constexpr const SignalRow* SigRow(int sig) {
  for (const SignalRow& s : kSignals)
    if (s.sig == sig) return &s;
  return nullptr;
}

// Notes which signals were ignored when the program was loaded; they stay ignored.
void SigNoteLoadDispositions();
// The signals ignored in our process now (bit N-1 for signal N); false when they cannot be
// read. Async-signal-safe.
bool SigIgnoredNow(uint64_t* mask);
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
// The table of the related sessions' process groups: at most kMaxRelated, each signalled by
// a descriptor of its leader, or (on kernels that cannot) by its id while its leader is ours
// and not yet reaped, so that the id cannot have been taken by another process.
constexpr int kMaxRelated = 64;
// A slot for a session about to start: 0, or 8 when every slot holds a session that still
// runs. A slot of an ended session may be taken: its group is signalled no more, and
// *retired is its leader's pid (else 0), which the caller reaps.
uint16_t SigGroupReserve(int* slot, int* retired);
// Where the kernel puts the descriptor of the reserved slot's leader at its start
// (CLONE_PIDFD), so that the keeper knows of it from before it runs; the table owns it.
int* SigGroupDescriptorAt(int slot);
// The reserved slot's leader runs in a session of its own now, with id pid: from here on the
// keeper ends its group when we die. Called by the leader itself between its start and its
// exec (async-signal-safe, on our memory), or by the starter where the leader runs on a copy.
void SigGroupLeaderReady(int slot, int pid);
// The reserved slot's group exists (called before the starter's signals are let through);
// pending signals go to it now.
void SigGroupStarted(int slot, int pgid);
// The start that reserved the slot failed: its descriptor goes, and the slot is free.
void SigGroupUnreserve(int slot);
// For the keeper, after our death: the descriptor and the id of each leader that runs in a
// session of its own (at most max); bare loads, nothing else. Returns their number.
int SigGroupsForKeeper(int* pidfds, int* leaders, int max);
// The group is signalled no more (its leader is to be reaped); returns once no handler can
// still be signalling it.
void SigGroupRemove(int pgid);
// Its leader has ended, by signal endSignal or (0) by an exit; signals still go to what is
// left of the group, and one meant to end us that comes after this (by its arrival: one that
// is pending for the process now came before) clears the semaphore of PlatSignalAfterEnd
// (and we end by it: SigEndAsSignalled). Called by a thread that blocks them
// (SigBlockPassedOn).
void SigGroupEnded(int pgid, int endSignal);
// Whether a group is signalled by its leader's descriptor (the kernel can): its leader may
// then be reaped at its end (SigGroupReaped); else it stays unreaped while its group is here.
bool SigGroupByDescriptor();
void SigGroupReaped(int pgid);
// Whether every group in the table has ended, its leader reaped, and no process is left in it
// (known only where groups are signalled by descriptor: else false). A reserved slot counts as
// a group that runs.
bool SigGroupsAllGone();
// Our end: no group is signalled from here on, once no handler can still be signalling one;
// with kill, each gets SIGKILL first. Gives the leaders of the groups in the table (at most
// max), whether each is still unreaped and whether it has ended.
int SigGroupsClose(bool kill, int* pgids, bool* unreaped, bool* ended, int max);
// A start failed: signals kept for it act on us now, when no group is there to take them.
void SigStartFailed();
// The signal by which the holder of a session on a terminal of its own tells us that a key of
// that terminal (or the program itself) stopped the program: we stop too (as SIGTSTP stops us:
// the groups, then us, our terminal put back meanwhile), where a shell of ours can continue
// us; as PID 1, or with SIGTSTP ignored, or with no terminal of ours that keys come from,
// nobody could: the program goes on at once. A real-time signal that the C library leaves to
// programs; read once, so that a process made from ours knows it without the library.
int SessionStopSignal();
// Ends the process by a signal, without a core file, when a signal meant to end us came
// after a related session's end, or when the latest related session ended by SIGINT or
// SIGQUIT and code is its result (128 + N); returns otherwise.
void SigEndAsSignalled(uint16_t code);
// Keeps our signal handlers off the calling thread (they run on another): for a thread with a
// descriptor table of its own, where the descriptors of the groups they signal are not.
void SigKeepHandlersOff();
// The related sessions get SIGHUP and then SIGCONT, as a hang-up of their terminal gives
// them; sent by a handler of ours on a thread that holds the groups' descriptors, so that any
// thread may ask (one with a table of its own too).
void SigHangUpSessions();
// As PID 1, before a read of fd when fd is a terminal: waits while a stop of ours is played
// (the system does not stop us), and until fd has something to read, so that a stop that
// comes meanwhile is seen before the read (the thread's read is cut short by it from its first
// read of a terminal on). Returns at once elsewhere, and for any other handle: a played stop
// holds only the reads of the terminal.
void SigAwaitPlayedStop(int fd);
// The calling thread blocks the signals passed on to the related sessions, so that one that
// is pending for the process shows in its sigpending: for the thread that sees a session's
// end (SigGroupEnded), which orders the signals by their arrival against it.
void SigBlockPassedOn();
// After a read of fd answered EIO: while we are in the background of fd, our controlling
// terminal, waits (without spinning) until we are in its foreground again. 1 when it
// waited, 0 when we are in the foreground already, -1 when fd is not our terminal.
int SigWaitForeground(int fd);

// ---- keyboard (kbdvio.cpp) ----
// We run again after a stop: a prompt in raw mode gets its settings back (when we are in
// the terminal's foreground). Async-signal-safe.
void KbdContinued();

// ---- terminals (terminal.cpp) ----
// Whether fd is the program's side of a pseudo-terminal that PlatMakeTerminal made: a session
// started with it on handle 0 takes it as its controlling terminal.
bool TermOwnTerminal(int fd);
// Whether our terminal follows a program's (PlatFollowTerminal, not yet left).
bool TermFollowing();
// Our terminal gets its settings back (for good: it follows the program's no more). Async-
// signal-safe.
void TermPutBack(bool forGood);
// After TermPutBack(false): our terminal raw again while it follows a program's and we are in
// its foreground (else nothing). Async-signal-safe.
void TermRawAgain();
// We run again after a stop: our terminal raw again (in its foreground) and the program's size
// from ours. True when our terminal follows a program's, which is then to draw its screen
// again: the caller sends its groups SIGWINCH. Async-signal-safe.
bool TermContinued();
// Our terminal changed its size: the program's follows. Async-signal-safe.
void TermResized();
// For the keeper after our death: our terminal gets its settings back. Bare calls only.
void TermPutBackForKeeper();

// ---- program lookup ----
// The path of a program looked up as execvp does, with the ".EXE" rule: for a name that
// ends in ".EXE" (any case) each PATH directory is tried with the name and then without the
// extension before the next directory (stripped tells that it was found without). 0, or
// the error of the start.
uint16_t LookupProgram(const char* name, char* path, unsigned cap, bool* stripped);

// ---- the keeper of related sessions (keeper.cpp) ----
// Starts, once, the keeper that ends the related sessions' process groups when our process
// dies without running its own end (SIGKILL, a crash); 0 or the error. As PID 1 there is
// none: the kernel ends the whole namespace with us. It reads the groups from the table of
// signals.cpp, in our memory, and nothing from outside.
uint16_t StartKeeperOnce();
// Our own end runs: the keeper is ended and reaped, and does nothing.
void KeeperDismiss();
// Sends the keeper its end without waiting for it, when allGone() says, under the lock of the
// keeper's start, that no group is left for it to kill; KeeperDismiss or the next start reaps
// it (a start after that makes a new keeper).
void KeeperRetireIf(bool (*allGone)());

// ---- orphans (reaper.cpp) ----
// Our own children, which the reaper of orphans leaves to their waiters. A start is counted in
// from before its child exists until it has noted it (BeginChildStart, EndChildStart); a child
// is forgotten once reaped. kept: its end stays unreaped a while (a related session's leader
// whose group is signalled by its id), so the reaper looks past it in /proc.
void BeginChildStart();
void EndChildStart();
void NoteOwnChild(int pid, bool kept);
void ForgetOwnChild(int pid);
// Whether PlatAdoptOrphans made us the reaper of orphans.
bool AdoptingOrphans();
// Reaps the children that have ended and are not our own (the orphans that came to us), and
// those on their way out, waited for a moment at most; for our end.
void ReapOrphans();
// Lets SIGCHLD, blocked in our threads once we adopt orphans, into the calling thread: the
// handler that reaps them runs there (a thread of the layer that waits for a child). *before,
// when given, gets the mask the thread had.
void LetChildEndsIn(sigset_t* before = nullptr);
// Never returns: the thread takes SIGCHLD from now on, and reaps, each time the quick look met a
// kept child first, the orphans behind it (found in /proc). For a thread that stays while a
// kept child is there.
[[noreturn]] void ReapOrphansForEver();
// Kills every descendant of ours that still runs, each by a descriptor made sure to name a
// descendant, again while their children come to us; for an end other than the normal one.
void KillDescendants();

// ---- the end of the related sessions (sesmgr.cpp) ----
// Runs once, at our end (DosExit): no group is signalled any more; unless PlatLeaveSessions
// came first, every related session's process group is killed; the keeper is dismissed; and
// every related session that has ended (or was killed here) is reaped.
void EndSessions();

// ---- queues (quecalls.cpp) ----
// The queue of that name fails its reader: once its elements are read, a read answers code
// (the end of a related session could not be reported into it). Nothing when there is no
// such queue.
void QueueFail(const char* name, uint16_t code);

}  // namespace plat
