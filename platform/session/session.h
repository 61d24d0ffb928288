// The family of a related session: the monitor's whole policy for the child and what it
// leaves, in the platform layer's second floor (the first is the wrappers, one call each).
// Private to platform/. Its life in the order of a run:
//
//  1. Before the first related start (sesmgr.cpp, PrepareRelated): the signal passing is
//     installed (passing.cpp: every signal of sigtable.h that a program can catch gets our
//     handler, unless it was ignored at load); a slot of the group registry is reserved
//     (registry.cpp); the keeper is started (keeper.cpp), and the reaper of orphans is ours
//     from PlatAdoptOrphans on (reaper.cpp).
//  2. The start (sesmgr.cpp, Start): every signal blocked; the child is cloned with its pidfd
//     put into its slot by the kernel (CLONE_PIDFD); it makes its own session (on a terminal
//     of ours, a holder of ours leads it, the program its child in the terminal's foreground
//     group: terminal.cpp makes the terminal); once it runs, the slot is filled (GrpStarted)
//     and what came meanwhile is passed on (SigGroupKnown).
//  3. While it runs: what reaches us goes on to its group (passing.cpp, through the
//     registry's GrpSignalAll); a job stop stops the group and then us (as PID 1 the stop is
//     played: the reads of the terminal wait); our terminal is raw while the program's is
//     followed (terminal.cpp); orphans are reaped as they end (reaper.cpp).
//  4. Its end (sesmgr.cpp, WatchMain): seen without reaping; the signals still pending count
//     as having come before it (SigSessionEnded), the group as ended (GrpEnded); where groups
//     are signalled by descriptor the child is reaped, and the keeper is sent its end once the
//     group is empty; the end is reported to the termination queue.
//  5. Our end (SesEnd, from DosExit): our terminal put back; no group signalled any more
//     (GrpClose); unless the end is a normal one (PlatEndIsNormal), each group and then every
//     descendant of ours is killed; the keeper is dismissed and reaped; what has ended is
//     reaped; then we end by a signal where one meant to end us came after the child's end,
//     or the child ended by SIGINT or SIGQUIT.
//  After SIGKILL (or a crash), none of that runs: the keeper sees us gone, puts our terminal
//  back and kills each group.
//
// The registry calls nothing of the others; the signal passing calls the registry; the session
// manager calls both. Everything that a handler runs is async-signal-safe.
#pragma once

#include <signal.h>

#include <cstdint>

namespace plat {

// ---- the session manager (sesmgr.cpp) ----
// Our end, from DosExit: the family's end as in 5 above, then, when one is due, our end by a
// signal (it does not return then). Runs once; another thread that ends us meanwhile waits.
void SesEnd(uint16_t code);

// ---- the group registry (registry.cpp) ----
// The table of the related sessions' process groups: at most kMaxRelated, each signalled by
// a descriptor of its leader, or (on kernels that cannot) by its id while its leader is ours
// and not yet reaped, so that the id cannot have been taken by another process.
constexpr int kMaxRelated = 64;
// Whether a group is signalled by its leader's descriptor (the kernel can; asked once): its
// leader may then be reaped at its end (GrpReaped); else it stays unreaped while its group is
// here.
bool GrpByDescriptor();
// A slot for a session about to start: 0, or 8 when every slot holds a session that still
// runs. A slot of an ended session may be taken: its group is signalled no more, and
// *retired is its leader's pid (else 0), which the caller reaps.
uint16_t GrpReserve(int* slot, int* retired);
// Where the kernel puts the descriptor of the reserved slot's leader at its start
// (CLONE_PIDFD), so that the keeper knows of it from before it runs; the table owns it.
int* GrpDescriptorAt(int slot);
// The reserved slot's leader runs in a session of its own now, with id pid: from here on the
// keeper ends its group when we die. Called by the leader itself between its start and its
// exec (async-signal-safe, on our memory), or by the starter where the leader runs on a copy.
void GrpLeaderReady(int slot, int pid);
// The reserved slot's group exists (called before the starter's signals are let through).
void GrpStarted(int slot, int pgid);
// The start that reserved the slot failed: its descriptor goes, and the slot is free.
void GrpUnreserve(int slot);
// For the keeper, after our death: the descriptor and the id of each leader that runs in a
// session of its own (at most max); bare loads, nothing else. Returns their number.
int GrpForKeeper(int* pidfds, int* leaders, int max);
// The group is signalled no more (its leader is to be reaped); returns once no handler can
// still be signalling it.
void GrpRemove(int pgid);
// Its leader has ended; signals still go to what is left of the group.
void GrpEnded(int pgid);
void GrpReaped(int pgid);
// Whether a group is in the table (a start's reserved slot is not yet one).
bool GrpAny();
// Sends sig to every group in the table, counted in while it does, so that no group leaves
// the table meanwhile; nothing once GrpClose has run. Async-signal-safe.
void GrpSignalAll(int sig);
// Whether every group in the table has ended, its leader reaped, and no process is left in it
// (known only where groups are signalled by descriptor: else false). A reserved slot counts as
// a group that runs.
bool GrpAllGone();
// Our end: no group is signalled from here on, once no handler can still be signalling one;
// with kill, each gets SIGKILL first. Gives the leaders of the groups in the table (at most
// max), whether each is still unreaped and whether it has ended.
int GrpClose(bool kill, int* pgids, bool* unreaped, bool* ended, int max);

// ---- the signal passing (passing.cpp) ----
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
// A group of the registry has just been filled: what came while none was known goes to it now.
void SigGroupKnown();
// A related session's leader has ended, by signal endSignal or (0) by an exit: a signal meant
// to end us that comes after this (by its arrival: one that is pending for the process now
// came before) clears the semaphore of PlatSignalAfterEnd, and we end by it at our end.
// Called by a thread that blocks them (SigBlockPassedOn), before GrpEnded.
void SigSessionEnded(int endSignal);
// A start failed: signals kept for it act on us now, when no group is there to take them.
void SigStartFailed();
// The signal by which the holder of a session on a terminal of its own tells us that its
// program was stopped (its value: the signal that stopped it): we stop too (as SIGTSTP stops
// us: the groups, then us, our terminal put back meanwhile), where a shell of ours can
// continue us; as PID 1, or with SIGTSTP ignored, or with no terminal of ours that keys come
// from, nobody could: the program goes on at once. A SIGSTOP that a stop of ours sent is told
// apart. A real-time signal that the C library leaves to programs; read once, so that a
// process made from ours knows it without the library.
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
// holds only the reads of the terminal. (DosRead's part in job control.)
void SigAwaitPlayedStop(int fd);
// The calling thread blocks the signals passed on to the related sessions, so that one that
// is pending for the process shows in its sigpending: for the thread that sees a session's
// end (SigSessionEnded), which orders the signals by their arrival against it.
void SigBlockPassedOn();
// After a read of fd answered EIO: while we are in the background of fd, our controlling
// terminal, waits (without spinning) until we are in its foreground again. 1 when it
// waited, 0 when we are in the foreground already, -1 when fd is not our terminal. (DosRead's
// other part in job control.)
int SigWaitForeground(int fd);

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

// ---- the keeper (keeper.cpp) ----
// Starts, once, the keeper that ends the related sessions' process groups when our process
// dies without running its own end (SIGKILL, a crash); 0 or the error. As PID 1 there is
// none: the kernel ends the whole namespace with us. It reads the groups from the registry,
// in our memory, and nothing from outside.
uint16_t StartKeeperOnce();
// Our own end runs: the keeper is ended and reaped, and does nothing.
void KeeperDismiss();
// Sends the keeper its end without waiting for it, when allGone() says, under the lock of the
// keeper's start, that no group is left for it to kill; KeeperDismiss or the next start reaps
// it (a start after that makes a new keeper).
void KeeperRetireIf(bool (*allGone)());

// ---- the orphans (reaper.cpp) ----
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

}  // namespace plat
