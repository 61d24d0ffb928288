// The signal passing of the related sessions: what reaches us goes on to each session's process
// group (by the registry, registry.cpp); Ctrl-Z stops the groups and then us, and a continue
// takes them along; as PID 1 a stop is played; whether a signal came after a session's end is
// decided by its arrival; a child's end by SIGINT or SIGQUIT becomes our own end by that
// signal; a read of the terminal from the background waits for the foreground.
//
// Everything below that runs in a handler is async-signal-safe: atomics, kill, sigaction,
// the signal mask, the futex and the terminal's settings.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/internal.h"
#include "platform/session/session.h"

namespace {

// The signals passed on and the job stops are those of plat::kSignals.
using plat::kSignals;


bool EndsByDefault(int sig) {
  const plat::SignalRow* s = plat::SigRow(sig);
  return s != nullptr && s->endsByDefault;
}

bool IsJobStop(int sig) {
  const plat::SignalRow* s = plat::SigRow(sig);
  return s != nullptr && s->stop;
}

// Lets sig act on us as it does by default, for good: its default disposition, and the
// signal let through this thread's mask. As PID 1, where the system ignores a signal that
// would end us by default, we end with the status a shell gives for it (128 + N).
void RaiseDefault(int sig) {
  signal(sig, SIG_DFL);
  plat::MaskSignal(SIG_UNBLOCK, sig);
  raise(sig);
  if (EndsByDefault(sig) && getpid() == 1) _exit(RESULT_SIGNALLED + sig);
}

// Dispositions at load time: a signal ignored then stays ignored (nohup's SIGHUP, the
// SIGINT of a background job in a shell without job control).
uint64_t g_ignoredAtLoad = 0;

// Signals that came while no group was known (during the start): passed on once one is.
std::atomic<uint64_t> g_pending{0};
// The signal that ended the latest related session, 0 after a normal exit.
std::atomic<int> g_endSignal{0};
// Counts SIGCONTs; a background read waits on it (a futex word).
std::atomic<uint32_t> g_continued{0};
// Set while a job stop runs: the continue that ends it is passed on by the stop itself.
std::atomic<bool> g_inJobStop{false};
// Threads that read through DosRead, by their kernel ids: as PID 1 a stop of ours is played
// (the system does not stop the first process of a namespace by its own signal), and their
// reads are cut short so that they wait for the continue instead of taking what is typed to
// the shell that has the terminal meanwhile.
constexpr int kReaders = 16;
std::atomic<int> g_readers[kReaders];
// Set while a stop of ours is played (PID 1); the continue clears it.
std::atomic<bool> g_playedStop{false};

// A RAM semaphore, set until a signal meant to end us comes after a related session's end;
// that signal, which we then end by.
volatile uint32_t g_afterEnd = 1;
std::atomic<int> g_endedBy{0};

pthread_once_t g_passOnce = PTHREAD_ONCE_INIT;
pthread_once_t g_contOnce = PTHREAD_ONCE_INIT;

// We run again after a stop, or a stop that we played has ended: the background reads that wait
// for it and the prompt go on.
void Continue() {
  g_continued.fetch_add(1);
  syscall(SYS_futex, &g_continued, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr, nullptr, 0);
  plat::KbdContinued();
}

// To every group of the registry, those whose leader has ended too: what the child left
// running in its group is reached as well.
void ToGroups(int sig) {
  plat::GrpSignalAll(sig);
  // A continue sent to the groups ends a stop that we play (as PID 1): our readers go on too.
  if (sig == SIGCONT && g_playedStop.exchange(false)) Continue();
}

// Whether a signal came after a related session's end is decided by the order of arrival, not
// by when its handler runs (on a busy machine a handler may run well after its signal came).
// One word holds both sides, so that they are ordered against each other: how many ends have
// been seen (high half), and the signals that were already pending when the latest was seen
// (low half, plat::SigBit): those came before it. The thread that sees an end blocks the
// signals passed on, so that what is pending for the process shows in its sigpending.
std::atomic<uint64_t> g_order{0};
constexpr uint64_t kEndSeen = uint64_t{1} << 32;
// The signals taken in as late ones and not yet passed on.
std::atomic<uint64_t> g_late{0};

// Called once in the handler of sig, as it comes in: whether it came after an end was seen. A
// signal that was pending when the end was seen came before it, once.
bool ArrivedAfterEnd(int sig) {
  uint64_t w = g_order.load();
  bool late;
  do {
    late = w >= kEndSeen && (w & plat::SigBit(sig)) == 0;
  } while (!g_order.compare_exchange_weak(w, w & ~plat::SigBit(sig)));
  return late;
}

// An end has been seen: the signals passed on that are pending now came before it.
void NoteEndSeen() {
  sigset_t pending;
  uint64_t before = 0;
  if (sigpending(&pending) == 0) {
    for (const plat::SignalRow& s : kSignals)
      if (sigismember(&pending, s.sig) == 1) before |= plat::SigBit(s.sig);
  }
  uint64_t w = g_order.load();
  while (!g_order.compare_exchange_weak(w, (w + kEndSeen) | before)) {
  }
}

// Passes on every pending signal, each exactly once: whoever takes a bit passes it.
void PassPending() {
  if (!plat::GrpAny()) return;
  uint64_t take = g_pending.exchange(0);
  if (take == 0) return;
  uint64_t late = g_late.fetch_and(~take) & take;
  // One meant to end a program (see plat::SignalRow) that came after a related session's end
  // may cut short the wait for its output, and then ends us. Any other (a resize, a user
  // signal, a timer) only goes on.
  int ending = 0;
  for (const plat::SignalRow& s : kSignals) {
    if (s.stop || (take & plat::SigBit(s.sig)) == 0) continue;
    ToGroups(s.sig);
    if (plat::SigContinues(s)) ToGroups(SIGCONT);
    if (ending == 0 && s.ending && (late & plat::SigBit(s.sig)) != 0) ending = s.sig;
  }
  if (ending != 0) {
    int none = 0;
    g_endedBy.compare_exchange_strong(none, ending);
    DosSemClear(&g_afterEnd);
  }
}

void OnContinue(int) {
  int saved = errno;
  if (!g_inJobStop.load()) ToGroups(SIGCONT);
  g_playedStop.store(false);
  Continue();
  if (plat::TermContinued()) ToGroups(SIGWINCH);  // the program draws its screen again
  errno = saved;
}

void Install(int sig, void (*handler)(int)) {
  if (g_ignoredAtLoad & plat::SigBit(sig)) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  // One of our handlers at a time on a thread; other threads may run one meanwhile.
  sigemptyset(&sa.sa_mask);
  for (const plat::SignalRow& s : kSignals) sigaddset(&sa.sa_mask, s.sig);
  sigaddset(&sa.sa_mask, SIGCONT);
  sigaction(sig, &sa, nullptr);
}

// The signal that cuts a reader's wait short: a real-time one with a handler that does
// nothing, installed without SA_RESTART, so that the read answers EINTR.
int CutSignal() { return SIGRTMIN; }
void OnCut(int) {}

// The holder of a session on a terminal of its own says that its program was stopped from that
// terminal: we stop too, where somebody can continue us; else the program goes on at once.
// Set by a stop of ours (which takes the groups along by SIGSTOP) until the holder's word of
// that SIGSTOP has come: that stop is no program's own. Not set when the program had stopped
// already (then no word comes).
std::atomic<bool> g_ownStopToCome{false};
// The program stopped on its own and we follow it: our stop finds it stopped.
std::atomic<bool> g_programStopped{false};

void OnSessionStopped(int, siginfo_t* info, void*) {
  int saved = errno;
  const int by = info->si_code == SI_QUEUE ? info->si_value.sival_int : SIGTSTP;
  if (by == SIGSTOP && g_ownStopToCome.exchange(false)) {
    errno = saved;
    return;
  }
  if (getpid() == 1 || (g_ignoredAtLoad & plat::SigBit(SIGTSTP)) != 0 || !plat::TermFollowing()) {
    ToGroups(SIGCONT);
  } else {
    g_programStopped.store(true);
    kill(getpid(), SIGTSTP);
  }
  errno = saved;
}

// The relay of a program's terminal lost its reader: the groups get what a hang-up of their
// terminal gives (SIGHUP, then SIGCONT), from a thread that holds the table's descriptors.
int HangUpSignal() { return SIGRTMIN + 2; }
void OnHangUp(int) {
  int saved = errno;
  ToGroups(SIGHUP);
  ToGroups(SIGCONT);
  errno = saved;
}

// Stops the groups, then us by the same signal; once we run again, so do they. When the
// system does not stop us (a process group without a parent in the session), they go on
// at once. As PID 1 the stop is played instead: the groups stay stopped, our readers wait,
// and the continue (which the shell sends to us) takes everything up again.
void JobStop(int sig) {
  g_inJobStop.store(true);
  g_ownStopToCome.store(!g_programStopped.exchange(false));
  ToGroups(SIGSTOP);
  if (getpid() == 1) {
    g_playedStop.store(true);
    for (auto& r : g_readers) {
      int tid = r.load();
      if (tid > 0) syscall(SYS_tgkill, 1, tid, CutSignal());
    }
    g_inJobStop.store(false);
    return;
  }
  struct sigaction dfl {}, ours {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  plat::TermPutBack(false);  // the shell that takes the terminal finds it as it left it
  plat::SigTakeOnce(sig, dfl, &ours);  // we stop here until SIGCONT
  // Where the system did not stop us, nobody took the terminal: it follows the program's again
  // at once (after a stop, from the foreground, the continue finds it so too).
  plat::TermRawAgain();
  sigaction(sig, &ours, nullptr);
  ToGroups(SIGCONT);
  g_inJobStop.store(false);
}

void OnSignal(int sig) {
  int saved = errno;
  if (IsJobStop(sig)) {
    JobStop(sig);
  } else if (sig == SIGWINCH && plat::TermFollowing()) {
    plat::TermResized();  // the system tells the program's foreground group itself
  } else {
    if (ArrivedAfterEnd(sig)) g_late.fetch_or(plat::SigBit(sig));
    g_pending.fetch_or(plat::SigBit(sig));
    PassPending();
  }
  errno = saved;
}

void InstallContinue() { Install(SIGCONT, OnContinue); }

void InstallPassing() {
  pthread_once(&g_contOnce, InstallContinue);
  if (getpid() == 1) {
    struct sigaction cut {};
    cut.sa_handler = OnCut;  // no SA_RESTART: a read it reaches answers EINTR
    sigemptyset(&cut.sa_mask);
    sigaction(CutSignal(), &cut, nullptr);
  }
  for (const plat::SignalRow& s : kSignals) Install(s.sig, OnSignal);
  struct sigaction stopped {};
  stopped.sa_sigaction = OnSessionStopped;
  stopped.sa_flags = SA_RESTART | SA_SIGINFO;
  sigemptyset(&stopped.sa_mask);
  sigaction(plat::SessionStopSignal(), &stopped, nullptr);
  struct sigaction hangUp {};
  hangUp.sa_handler = OnHangUp;
  hangUp.sa_flags = SA_RESTART;
  sigemptyset(&hangUp.sa_mask);
  sigaction(HangUpSignal(), &hangUp, nullptr);
}

}  // namespace

namespace plat {

void SigTakeOnce(int sig, const struct sigaction& act, struct sigaction* previous) {
  sigaction(sig, &act, previous);
  sigset_t before;
  raise(sig);  // pending while the handler of sig runs
  MaskSignal(SIG_UNBLOCK, sig, &before);  // taken here, under act
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool SigIgnoredNow(uint64_t* mask) {
  // The kernel's own list (/proc/self/status, "SigIgn:" in hexadecimal, signal N at bit N-1):
  // one read instead of a question per signal. Bare system calls: also at load time.
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  char buf[4096];
  long n = 0, got = 0;
  while (n < static_cast<long>(sizeof buf - 1) &&
         (got = syscall(SYS_read, fd, buf + n, sizeof buf - 1 - n)) > 0)
    n += got;
  syscall(SYS_close, fd);
  buf[n > 0 ? n : 0] = '\0';
  const char* at = std::strstr(buf, "\nSigIgn:");
  if (at == nullptr) return false;
  at += 8;
  while (*at == ' ' || *at == '\t') ++at;
  uint64_t bits = 0;
  int digits = 0;
  for (; *at != '\0' && *at != '\n'; ++at, ++digits) {
    char c = *at;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    bits = bits << 4 | static_cast<uint64_t>(v);
  }
  if (digits == 0) return false;
  *mask = bits;
  return true;
}

void SigNoteLoadDispositions() {
  // Only the signals we pass on and SIGCONT matter here: a question for each is cheaper than
  // the kernel's whole status text.
  auto note = [](int sig) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) g_ignoredAtLoad |= plat::SigBit(sig);
  };
  for (const plat::SignalRow& s : kSignals) note(s.sig);
  note(SIGCONT);
}

void SigPassToSessions() { pthread_once(&g_passOnce, InstallPassing); }

void SigWatchContinue() { pthread_once(&g_contOnce, InstallContinue); }

void SigGroupKnown() { PassPending(); }

void SigSessionEnded(int endSignal) {
  NoteEndSeen();
  g_endSignal.store(endSignal);
}

void SigStartFailed() {
  if (plat::GrpAny()) return;
  // Nobody to pass them to: what came during the start acts on us as it would have.
  uint64_t take = g_pending.exchange(0);
  for (const plat::SignalRow& s : kSignals) {
    if (!s.stop && (take & plat::SigBit(s.sig)) != 0) RaiseDefault(s.sig);
  }
}

void SigEndAsSignalled(uint16_t code) {
  // A signal meant to end us that came after the child's end: we end by it, as the caller
  // that sent it expects. Else a child ended by SIGINT or SIGQUIT: so do we, so that a
  // calling shell loop stops.
  int sig = g_endedBy.load();
  if (sig == 0) {
    sig = g_endSignal.load();
    if ((sig != SIGINT && sig != SIGQUIT) || (code & 0xFF) != RESULT_SIGNALLED + sig) return;
    // One that we ignore did not come from the keyboard through us: the exit code tells it.
    if (g_ignoredAtLoad & plat::SigBit(sig)) return;
  }
  // No core file of ours: the child's was its own business.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0);
  RaiseDefault(sig);
}

void SigKeepHandlersOff() {
  sigset_t mask;
  sigemptyset(&mask);
  for (const plat::SignalRow& s : kSignals) sigaddset(&mask, s.sig);
  sigaddset(&mask, SIGCONT);
  sigaddset(&mask, SIGCHLD);  // the reaper of orphans runs elsewhere too
  sigaddset(&mask, SessionStopSignal());  // its continue is sent by the groups' descriptors
  sigaddset(&mask, HangUpSignal());        // and so is its hang-up
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

void SigHangUpSessions() { kill(getpid(), HangUpSignal()); }

int SessionStopSignal() {
  static const int sig = SIGRTMIN + 1;
  return sig;
}

void SigBlockPassedOn() {
  sigset_t mask;
  sigemptyset(&mask);
  for (const plat::SignalRow& s : kSignals) sigaddset(&mask, s.sig);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

}  // namespace plat

namespace {

// A thread that reads our terminal, as PID 1: a stop of ours cuts its read short.
void NoteTerminalReader() {
  // The cut is blocked here but in the wait before each read, so that one sent between the
  // look at the stop and the read is taken by that wait, never lost before a read that then
  // takes what is typed to the shell.
  plat::MaskSignal(SIG_BLOCK, CutSignal());
  int tid = static_cast<int>(syscall(SYS_gettid));
  for (auto& r : g_readers) {
    int expect = 0;
    if (r.load() == tid || r.compare_exchange_strong(expect, tid)) return;
  }
}

}  // namespace

namespace plat {

void SigAwaitPlayedStop(int fd) {
  // Asked before every read: whether we are the first process is noted once per thread.
  static thread_local int first = -1;
  if (first < 0) first = getpid() == 1 ? 1 : 0;
  if (first == 0) return;
  // Only the reads of a terminal are held: what the child writes into its pipe goes on to
  // the screen and the logs while a stop is played. A thread reads one handle for good (a
  // relay its source), so the answer is kept for the handle it read last.
  static thread_local int lastFd = -1;
  static thread_local bool lastTerminal = false;
  if (fd != lastFd) {
    lastFd = fd;
    lastTerminal = isatty(fd) == 1;
    if (lastTerminal) NoteTerminalReader();
  }
  if (!lastTerminal) return;
  for (;;) {
    while (g_playedStop.load()) {
      uint32_t seen = g_continued.load();
      if (!g_playedStop.load()) break;
      timespec slice{0, 250 * 1000000L};
      syscall(SYS_futex, &g_continued, FUTEX_WAIT_PRIVATE, seen, &slice, nullptr, 0);
    }
    // Until there is something to read, with the cut let through: a stop that comes now
    // ends the wait, and is awaited above before the read.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigdelset(&mask, CutSignal());
    pollfd p{fd, POLLIN, 0};
    int r = ppoll(&p, 1, nullptr, &mask);
    if (r < 0 && errno == EINTR) continue;
    if (!g_playedStop.load()) return;
  }
}

int SigWaitForeground(int fd) {
  if (!isatty(fd)) return -1;
  pid_t fg = tcgetpgrp(fd);
  if (fg < 0) return -1;  // not our controlling terminal (any more)
  // In a PID namespace whose first process we are, the groups of the shell outside are not
  // seen: both ids read 0. The read that answered EIO tells that we are in the background,
  // so we wait for a continue (or a slow look) and try again.
  bool unseen = fg == 0 && getpgrp() == 0;
  if (fg == getpgrp() && !unseen) return 0;
  SigWatchContinue();
  for (bool first = true;; first = false) {
    uint32_t seen = g_continued.load();
    fg = tcgetpgrp(fd);
    if (fg < 0) return -1;
    if (unseen && !first) return 1;
    if (fg == getpgrp() && !unseen) return 1;
    // A continue (fg, bg) wakes us at once; a slow look at the terminal catches a shell
    // that hands it over without one.
    timespec slice{0, 250 * 1000000L};
    syscall(SYS_futex, &g_continued, FUTEX_WAIT_PRIVATE, seen, &slice, nullptr, 0);
  }
}

}  // namespace plat

volatile uint32_t* PlatSignalAfterEnd() { return &g_afterEnd; }
