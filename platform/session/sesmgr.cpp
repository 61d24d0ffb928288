// Starting programs: DosExecPgm (a synchronous child) and DosStartSession (a child in a
// session of its own, reported to a termination queue).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/faults.h"
#include "platform/internal.h"
#include "platform/session/session.h"

extern char** environ;

namespace {

// A field of the start record is read only when the record's Length holds it.
constexpr size_t kEnvironmentEnd = offsetof(STARTDATA, Environment) + sizeof(FarPtr);
constexpr size_t kSessionTypeEnd = offsetof(STARTDATA, SessionType) + sizeof(uint16_t);
static_assert(kSessionTypeEnd == 32, "SessionType lies beyond the 30-byte record");

std::atomic<uint16_t> g_nextSession{1};
// Set by PlatEndIsNormal: our end is a normal one.
std::atomic<bool> g_endIsNormal{false};
// The process that started related sessions: a copy of us made by fork has none of its own.
std::atomic<pid_t> g_owner{0};

uint16_t ResultOf(int status, uint16_t* termination) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (termination != nullptr)
      *termination = (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)
                         ? TC_TRAP
                         : TC_KILLED;
    return static_cast<uint16_t>(RESULT_SIGNALLED + sig);
  }
  if (termination != nullptr) *termination = TC_EXIT;
  return static_cast<uint16_t>(WEXITSTATUS(status));
}

// The same from what waitid tells of a child's end.
uint16_t ResultOfInfo(const siginfo_t& info) {
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    return static_cast<uint16_t>(RESULT_SIGNALLED + info.si_status);
  return static_cast<uint16_t>(info.si_status & 0xFF);
}

// Waits for our child pid to end and reaps it; 0 or the error. It is one of ours no more.
int Reap(pid_t pid, int* status) {
  int st = 0;
  int r = plat::Retry([&] { return waitpid(pid, &st, __WALL); });
  plat::ForgetOwnChild(pid);
  if (status != nullptr) *status = st;
  return r < 0 ? -1 : 0;
}

// Environment strings for a new program, from an environment segment: its NAME=value
// strings up to the empty one, each of which must end inside the segment.
uint16_t EnvFromSegment(FarPtr env, char*** out) {
  uint32_t room = 0;
  const char* seg = static_cast<const char*>(PlatResolve(env, &room));
  if (seg == nullptr) return ERROR_INVALID_PARAMETER;
  size_t count = 0;
  uint32_t at = 0;
  for (;;) {
    if (at >= room) return ERROR_INVALID_PARAMETER;
    const void* end = std::memchr(seg + at, '\0', room - at);
    if (end == nullptr) return ERROR_INVALID_PARAMETER;
    uint32_t len = static_cast<uint32_t>(static_cast<const char*>(end) - (seg + at));
    if (len == 0) break;
    ++count;
    at += len + 1;
  }
  auto** list = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
  if (list == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const char* s = seg;
  for (size_t i = 0; i < count; ++i, s += std::strlen(s) + 1) list[i] = const_cast<char*>(s);
  list[count] = nullptr;
  *out = list;  // kept for the life of the process: the child's copy is what matters
  return 0;
}

// The code that runs in a new program's process between its start and its exec makes only
// bare system calls and touches no errno (CHILD_SIDE: on a copy of our memory, or on our
// memory itself).

// The sanitizer builds start a program on a copy of our memory; the others let it share our
// memory until its exec.
constexpr bool kCopyMemory = plat::kSanitizedMemory;

// The kernel's record of a signal's disposition.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

// Puts signal dispositions and the mask back to their defaults. The exec gives every signal
// that has a handler its default; what stays is what is ignored (bit N-1 for signal N), which
// is put back here, and the mask.
CHILD_SIDE void ResetSignalsForChild(uint64_t ignored) {
  KernelSigaction dfl{};  // SIG_DFL, no flags, an empty mask
  for (long sig = 1; sig < NSIG; ++sig)
    if (ignored & plat::SigBit(static_cast<int>(sig)))
      plat::RawSyscall(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof dfl.mask, 0, 0);
  uint64_t none = 0;
  plat::RawSyscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none, 0, 0);
}

// The most words that a parameter text is split into.
constexpr int kMostTextWords = 255;

// Everything a new program needs, prepared before the start so that the child runs only
// async-signal-safe calls until exec. args[1] on are the program's argv; args[0] is kept
// for the shell that runs a script without an interpreter line.
struct Launch {
  char path[4096];
  char words[8192];
  // args when they come from a text: the shell's place, the name, the words, the null.
  char* argv[kMostTextWords + 3];
  char** args;      // argv, or a block of its own for words of our own argv
  char** envp;
  bool newSession;
  bool terminal;  // handle 0 is a terminal of ours: the new session's controlling terminal
  bool related;
  int slot;  // a related session's slot of the table of groups, else -1
  pid_t parent;
  uint64_t ignored;  // the signals we ignore now, for the child to put back (all: unknown)
};

constexpr char kShell[] = "/bin/sh";

// Whether a file that the system would not run holds text that a shell can read: no zero
// byte before the end of its first line (or of its first 80 bytes), as POSIX shells decide
// before they run such a file. A file that cannot be read gives the reason in err.
CHILD_SIDE bool HoldsText(const char* path, int* err) {
  long fd = plat::RawSyscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC,
                             0, 0, 0);
  if (fd < 0) {
    *err = static_cast<int>(-fd);
    return false;
  }
  char head[80];
  long n;
  do {
    n = plat::RawSyscall(SYS_read, fd, reinterpret_cast<long>(head), sizeof head, 0, 0, 0);
  } while (n == -EINTR);
  plat::RawSyscall(SYS_close, fd, 0, 0, 0, 0, 0);
  for (long i = 0; i < n; ++i) {
    if (head[i] == '\n') return true;
    if (head[i] == '\0') return false;
  }
  return n >= 0;
}

// The status of a child of ours that could not become its program, as a shell gives it (the
// starter learns the reason from the pipe, never from this status).
constexpr long kCannotRun = 127;

// Replaces the process with the program; returns the reason when that cannot be done.
CHILD_SIDE int ExecProgram(const Launch& l) {
  ResetSignalsForChild(l.ignored);
  long r = plat::RawSyscall(SYS_execve, reinterpret_cast<long>(l.path), reinterpret_cast<long>(l.args + 1),
                            reinterpret_cast<long>(l.envp), 0, 0, 0);
  int err = static_cast<int>(-r);
  if (err == ENOEXEC && HoldsText(l.path, &err)) {
    // As execvp does: the shell reads the file, which it is given by its path.
    l.args[0] = const_cast<char*>(kShell);
    l.args[1] = const_cast<char*>(l.path);
    plat::RawSyscall(SYS_execve, reinterpret_cast<long>(kShell), reinterpret_cast<long>(l.args),
                     reinterpret_cast<long>(l.envp), 0, 0, 0);
    err = ENOEXEC;
  }
  return err;
}

CHILD_SIDE long Sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
  return plat::RawSyscall(n, a, b, c, d, 0, 0);
}

// The child dies with its parent (us, or the holder below). The check after the request closes
// the window in which the parent could have died before it took effect.
CHILD_SIDE void DieWithParent(long parent) {
  Sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  if (Sys(SYS_getppid) != parent) Sys(SYS_exit_group, kCannotRun);
}

// A session on a terminal of its own is held by a process of ours, its leader, whose child the
// program is, in a process group of its own that is the terminal's foreground: as under a shell,
// a key of the terminal (Ctrl-Z) can stop it (the system does not stop a process group whose
// processes' parents are all outside its session, as the program's would be as the leader). The
// holder tells us of such a stop (kSessionStopSignal), and ends as the program ends: by its exit
// code, or by the signal that ended it. It holds no descriptor, runs with every signal blocked,
// and leaves the program unreaped (it comes to us when the holder has ended), so that the
// program's id, its group's, is not taken meanwhile. Messages on errFd: {program, 0} once the
// program exists, {program or 0, errno} when it cannot run.
struct HolderMessage {
  int32_t program;
  int32_t err;
};

[[noreturn]] CHILD_SIDE void ProgramSide(const Launch& l, int errFd, long holder) {
  DieWithParent(holder);
  long self = Sys(SYS_getpid);
  Sys(SYS_setpgid, 0, 0);
  int group = static_cast<int>(self);
  Sys(SYS_ioctl, 0, TIOCSPGRP, reinterpret_cast<long>(&group));  // SIGTTOU is blocked here
  HolderMessage m{group, ExecProgram(l)};
  Sys(SYS_write, errFd, reinterpret_cast<long>(&m), sizeof m);
  for (;;) Sys(SYS_exit_group, kCannotRun);
}

// Ends the holder as the program ended (info), so that whoever waits for it learns the same.
[[noreturn]] CHILD_SIDE void EndAs(const siginfo_t& info) {
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    long sig = info.si_status;
    struct rlimit64 none {};  // no core file of ours
    Sys(SYS_prlimit64, 0, RLIMIT_CORE, reinterpret_cast<long>(&none), 0);
    KernelSigaction dfl{};
    Sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof dfl.mask);
    uint64_t none64 = 0;
    Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none64), 0, sizeof none64);
    Sys(SYS_kill, Sys(SYS_getpid), sig);
    for (;;) Sys(SYS_exit_group, RESULT_SIGNALLED + sig);
  }
  for (;;) Sys(SYS_exit_group, info.si_status & 0xFF);
}

[[noreturn]] CHILD_SIDE void HolderSide(const Launch& l, int errFd) {
  Sys(SYS_setsid);
  Sys(SYS_ioctl, 0, TIOCSCTTY, 0);
  if (l.related) DieWithParent(l.parent);
  uint64_t all = ~uint64_t{0};
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, sizeof all);
  long holder = Sys(SYS_getpid);
  long program = Sys(SYS_clone, SIGCHLD, 0, 0, 0);
  if (program == 0) ProgramSide(l, errFd, holder);
  HolderMessage m{program > 0 ? static_cast<int32_t>(program) : 0, program > 0 ? 0 : static_cast<int32_t>(-program)};
  Sys(SYS_write, errFd, reinterpret_cast<long>(&m), sizeof m);
  if (program < 0) Sys(SYS_exit_group, kCannotRun);
  Sys(SYS_close_range, 0, ~0u, 0);  // the terminal and the pipe are the program's alone
  for (;;) {
    siginfo_t info{};
    long r = Sys(SYS_waitid, P_PID, program, reinterpret_cast<long>(&info), WEXITED | WSTOPPED | WNOWAIT);
    if (r == -EINTR) continue;
    if (r < 0) Sys(SYS_exit_group, kCannotRun);
    if (info.si_code != CLD_STOPPED) EndAs(info);
    siginfo_t taken{};
    Sys(SYS_waitid, P_PID, program, reinterpret_cast<long>(&taken), WSTOPPED | WNOHANG);
    // Told with the signal that stopped it: a SIGSTOP may be one of ours (our own stop takes
    // the groups along), which we know apart.
    siginfo_t report{};
    report.si_signo = plat::SessionStopSignal();
    report.si_code = SI_QUEUE;
    report.si_pid = static_cast<pid_t>(holder);
    report.si_value.sival_int = info.si_status;
    Sys(SYS_rt_sigqueueinfo, l.parent, plat::SessionStopSignal(), reinterpret_cast<long>(&report));
  }
}

[[noreturn]] CHILD_SIDE void ChildSide(const Launch& l, int errFd) {
  if (l.newSession && l.terminal) HolderSide(l, errFd);
  if (l.newSession) Sys(SYS_setsid);
  if (l.related) {
    DieWithParent(l.parent);
    // In a session of its own now: the keeper may end its group, whatever our end. (On a copy
    // of our memory the starter says so once the program runs.)
    if (!kCopyMemory) plat::GrpLeaderReady(l.slot, static_cast<int>(Sys(SYS_getpid)));
  }
  int err = ExecProgram(l);
  Sys(SYS_write, errFd, reinterpret_cast<long>(&err), sizeof err);
  for (;;) Sys(SYS_exit_group, kCannotRun);
}

struct ChildArgs {
  const Launch* launch;
  int errFd;
};

CHILD_SIDE int ChildEntry(void* p) {
  auto* a = static_cast<ChildArgs*>(p);
  ChildSide(*a->launch, a->errFd);
}

// Starts the prepared program; returns 0 with the pid, or the reason the start failed.
// After a failure no process is left behind. The child shares our memory until its exec (as
// vfork does), on a stack of its own, with every signal blocked until it has put the
// dispositions back: no page tables are copied for a process that replaces itself at once.
// It is one of our own children (plat::NoteOwnChild) until it is reaped, so that the reaper of
// orphans leaves it to its own waiter. A related session's slot (l.slot, else -1) gets the
// program's descriptor from the kernel at its start, and is filled once the program runs.
// A related session's program on a terminal of its own, under its holder: its id (program)
// once the holder has made it; then the end of the pipe (it has run) or why it could not. Its
// group is the session's group in the table, by a descriptor of it. 0, or the reason.
uint16_t AwaitHeldProgram(int fd, int slot, pid_t holder, pid_t* program) {
  HolderMessage m{};
  ssize_t n = plat::Retry([&] { return read(fd, &m, sizeof m); });
  if (n != static_cast<ssize_t>(sizeof m) || m.program <= 0) return PlatExecErrorFromErrno(n == sizeof m ? m.err : EIO);
  *program = m.program;
  // Kept unreaped where groups are signalled by their ids: it comes to us when the holder ends.
  if (slot >= 0) {
    if (!plat::GrpByDescriptor()) plat::NoteOwnChild(m.program, true);
    // The program is the holder's child and not reaped by it: the descriptor names it.
    *plat::GrpDescriptorAt(slot) = static_cast<int>(syscall(SYS_pidfd_open, m.program, 0));
  }
  n = plat::Retry([&] { return read(fd, &m, sizeof m); });
  if (n != static_cast<ssize_t>(sizeof m)) return 0;  // it runs
  (void)holder;
  return PlatExecErrorFromErrno(m.err);
}

// Starts the prepared program; returns 0 with the pid of our child, the program's (program:
// the program itself, which is the holder's child on a terminal of its own), or the reason
// the start failed. After a failure no process is left behind. The child shares our memory
// until its exec (as vfork does), on a stack of its own, with every signal blocked until it
// has put the dispositions back: no page tables are copied for a process that replaces itself
// at once. A holder, which never replaces itself, runs on a copy. The child is one of our own
// children (plat::NoteOwnChild) until it is reaped, so that the reaper of orphans leaves it to
// its own waiter. A related session's slot (l.slot, else -1) gets the program's descriptor
// from the kernel at its start (or once the holder has made it), and is filled once the
// program runs.
uint16_t Start(Launch& l, pid_t* pidOut, pid_t* programOut) {
  const int slot = l.slot;
  const bool held = l.newSession && l.terminal;
  int ep[2];
  if (pipe2(ep, O_CLOEXEC) != 0) return plat::LastError();
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  constexpr size_t kChildStack = 64 * 1024;
  char* stack = static_cast<char*>(std::malloc(kChildStack));
  if (stack == nullptr) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(ep[0]);
    close(ep[1]);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  ChildArgs args{&l, ep[1]};
  plat::BeginChildStart();
  // A related session's descriptor goes straight into its slot, before the program runs.
  const bool pidfdHere = slot >= 0 && !held;
  int flags = (kCopyMemory || held ? 0 : CLONE_VM | CLONE_VFORK) | (pidfdHere ? CLONE_PIDFD : 0) | SIGCHLD;
  pid_t pid = clone(ChildEntry, stack + kChildStack, flags, &args, pidfdHere ? plat::GrpDescriptorAt(slot) : nullptr);
  int forkErr = errno;
  std::free(stack);
  close(ep[1]);
  // A related session's leader is kept unreaped after its end where its group can only be
  // signalled by its id (a holder is no group's leader of the table: the program is).
  if (pid > 0) plat::NoteOwnChild(pid, slot >= 0 && !held && !plat::GrpByDescriptor());
  plat::EndChildStart();
  if (pid < 0) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(ep[0]);
    return PlatExecErrorFromErrno(forkErr);
  }
  // Our signals stay blocked until the program runs in its own group and that group is
  // known: one that came meanwhile is then passed on, not lost.
  pid_t program = pid;
  uint16_t rc = 0;
  if (held) {
    rc = AwaitHeldProgram(ep[0], slot, pid, &program);
  } else {
    int childErr = 0;
    ssize_t n = plat::Retry([&] { return read(ep[0], &childErr, sizeof childErr); });
    if (n == static_cast<ssize_t>(sizeof childErr)) rc = PlatExecErrorFromErrno(childErr);
  }
  close(ep[0]);
  if (rc != 0) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    Reap(pid, nullptr);
    if (program != pid) {  // the holder's program has come to us with the holder's end
      Reap(program, nullptr);
    }
    return rc;
  }
  if (slot >= 0) {
    if (kCopyMemory || held) plat::GrpLeaderReady(slot, program);
    plat::GrpStarted(slot, program);
    plat::SigGroupKnown();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  *pidOut = pid;
  *programOut = program;
  return 0;
}

// The program's argv: its own name (argv0, less the ".EXE" that the lookup stripped from a
// name given as argv0), then our own argv from word ownFrom on (when it is not 0), or the
// words of the params text.
uint16_t PrepareArgs(Launch& l, const char* name, const char* argv0, size_t found, const char* params,
                     int ownFrom) {
  // The program sees itself under the name that was found: "ls", not "ls.EXE".
  size_t a0 = std::strlen(argv0);
  if (std::strcmp(argv0, name) == 0) a0 = found;
  if (a0 + 1 > sizeof l.words) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(l.words, argv0, a0);
  l.words[a0] = '\0';
  if (ownFrom > 0) {
    int last = plat::OwnArgCount();
    if (ownFrom > last) return ERROR_INVALID_PARAMETER;
    auto count = static_cast<size_t>(last - ownFrom);
    auto** block = static_cast<char**>(std::malloc((count + 3) * sizeof(char*)));
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    for (size_t i = 0; i < count; ++i)
      block[i + 2] = const_cast<char*>(plat::OwnArg(ownFrom + static_cast<int>(i)));
    block[count + 2] = nullptr;
    l.args = block;
  } else {
    int n = PlatSplitArgs(params != nullptr ? params : "", l.words + a0 + 1,
                          sizeof l.words - a0 - 1, l.argv + 2, kMostTextWords);
    if (n < 0) return ERROR_NOT_ENOUGH_MEMORY;
    l.argv[n + 2] = nullptr;
  }
  l.args[0] = nullptr;
  l.args[1] = l.words;
  return 0;
}

// The program's environment: ours for none (selector 0) and for our own environment segment,
// which stands for our whole environment, also the variables that did not fit it; any other
// segment for the strings it holds.
uint16_t PrepareEnvironment(Launch& l, FarPtr env) {
  if (env.sel == 0) return 0;
  uint16_t ownSel = 0, cmdOffset = 0;
  bool own = env.off == 0 && DosGetEnv(&ownSel, &cmdOffset) == 0 && env.sel == ownSel;
  return own ? 0 : EnvFromSegment(env, &l.envp);
}

// Everything a start needs, in the launch record: the program's path, its argv and its
// environment.
uint16_t Prepare(Launch& l, const char* name, const char* argv0, const char* params, int ownFrom,
                 FarPtr env) {
  l.args = l.argv;
  l.envp = environ;
  size_t found = 0;
  uint16_t rc = plat::LookupProgram(name, l.path, sizeof l.path, &found);
  if (rc == 0) rc = PrepareArgs(l, name, argv0, found, params, ownFrom);
  if (rc == 0) rc = PrepareEnvironment(l, env);
  if (rc != 0) return rc;
  l.parent = getpid();
  if (!plat::SigIgnoredNow(&l.ignored)) l.ignored = ~uint64_t{0};
  return 0;
}

// Frees what Prepare took for the start, and the record.
void Release(Launch* l) {
  if (l->envp != nullptr && l->envp != environ) std::free(l->envp);
  if (l->args != l->argv) std::free(l->args);
  delete l;
}

struct Watch {
  pid_t pid;    // our child: the session's leader, or the holder of one on its own terminal
  pid_t group;  // the session's process group in the table (the program's)
  uint16_t session;
  char queue[64];
};

void Report(const Watch& w, uint16_t result);

// Waits for a related session's end and reports it: one TERMQELEMENT in a segment of its own,
// written to the termination queue.
void* WatchMain(void* p) {
  Watch w = *static_cast<Watch*>(p);
  delete static_cast<Watch*>(p);
  // The signals passed on run their handlers elsewhere: one that comes in meanwhile stays
  // pending for the process, where the end below sees it as one that came before it.
  plat::SigBlockPassedOn();
  if (plat::AdoptingOrphans()) plat::LetChildEndsIn();  // the orphans' handler runs here
  // The end is read without reaping: the group counts as ended first, so that a signal that
  // comes from now on counts as one after its end. Where the group is signalled by its leader's
  // descriptor the child is reaped now; else not while its group is in the table (then no
  // other process can take its id, which still names its group): it is reaped at our end, or
  // when its slot is needed for another session.
  siginfo_t info{};
  plat::Retry([&] { return waitid(P_PID, static_cast<id_t>(w.pid), &info, WEXITED | WNOWAIT | __WALL); });
  bool bySignal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  plat::SigSessionEnded(bySignal ? info.si_status : 0);
  plat::GrpEnded(w.group);
  // A holder is nobody's group leader: it goes at once. Its program comes to us at its end,
  // an orphan to reap, or kept where the group is signalled by its id.
  if (w.group != w.pid) Reap(w.pid, nullptr);
  if (plat::GrpByDescriptor()) {
    if (w.group == w.pid) Reap(w.pid, nullptr);
    plat::GrpReaped(w.group);
    // Nothing left for the keeper to kill: its end starts now, beside ours.
    plat::KeeperRetireIf(plat::GrpAllGone);
  }
  uint16_t result = ResultOfInfo(info);
  if (w.queue[0] != '\0') Report(w, result);
  // Where a kept leader hides the orphans that end behind it from the quick look, one watcher
  // stays, for as long as we run, to find them in /proc. Else none: a thread that sleeps on
  // would cost a wake-up at our end, and what ends now is reaped by our end at the latest.
  static std::atomic<bool> staying{false};
  if (plat::AdoptingOrphans() && !plat::GrpByDescriptor() && !staying.exchange(true))
    plat::ReapOrphansForEver();
  return nullptr;
}

// Writes a session's end to its termination queue.
void Report(const Watch& w, uint16_t result) {
  // A report that cannot be made fails the queue's reader instead: it must not wait for
  // ever.
  uint16_t sel = 0;
  uint16_t rc = DosAllocSeg(sizeof(TERMQELEMENT), &sel, 0);
  if (rc == 0) {
    auto* e = static_cast<TERMQELEMENT*>(PlatResolve(FarPtr{sel, 0}));
    e->sessionId = w.session;
    e->resultCode = result;
    uint16_t owner, hq;
    rc = DosOpenQueue(&owner, &hq, w.queue);
    if (rc == 0) rc = DosWriteQueue(hq, 0, sizeof(TERMQELEMENT), FarPtr{sel, 0}, 0);
    if (rc != 0) DosFreeSeg(sel);
  }
  if (rc != 0) plat::QueueFail(w.queue, rc);
}

// The text at a far address, nullptr for none (selector 0); bad is set when the address is
// unknown or the text does not end inside its segment.
const char* TextAt(FarPtr p, bool& bad) {
  if (p.sel == 0) return nullptr;
  uint32_t room = 0;
  const char* text = static_cast<const char*>(PlatResolve(p, &room));
  if (text == nullptr || std::memchr(text, '\0', room) == nullptr) {
    bad = true;
    return nullptr;
  }
  return text;
}

}  // namespace

uint16_t DosExecPgm(char* objName, int16_t cbObjName, uint16_t execFlags, const char* args,
                    FarPtr env, RESULTCODES* result, const char* pgmName) {
  if (execFlags != 0) return ERROR_INVALID_FUNCTION;  // only the synchronous start exists here
  if (objName != nullptr && cbObjName > 0) objName[0] = '\0';
  const char* argv0 = args != nullptr ? args : pgmName;
  const char* params = args != nullptr ? args + std::strlen(args) + 1 : "";
  auto* l = new (std::nothrow) Launch{};
  if (l == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  uint16_t rc = Prepare(*l, pgmName, argv0, params, 0, env);
  pid_t pid = 0;
  if (rc == 0) {
    l->newSession = false;
    l->terminal = false;
    l->related = false;
    l->slot = -1;
    pid_t program = 0;
    rc = Start(*l, &pid, &program);
  }
  if (rc != 0 && objName != nullptr && cbObjName > 0) {
    std::strncpy(objName, pgmName, static_cast<size_t>(cbObjName) - 1);
    objName[cbObjName - 1] = '\0';
  }
  Release(l);
  if (rc != 0) return rc;
  int st = 0;
  // While we wait, the orphans that end are reaped in this thread too.
  sigset_t old;
  const bool letIn = plat::AdoptingOrphans();
  if (letIn) plat::LetChildEndsIn(&old);
  int r = Reap(pid, &st);
  if (letIn) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (r != 0) return plat::LastError();
  result->codeResult = ResultOf(st, &result->codeTerminate);
  return 0;
}

namespace {
// The session started last and its whole process id (session << 32 | pid): the start's
// processId holds only 16 bits of it.
std::atomic<uint64_t> g_lastSession{0};
}  // namespace

uint16_t PlatSessionProcessId(uint16_t sessionId, uint32_t* pid) {
  uint64_t last = g_lastSession.load();
  if (last == 0 || static_cast<uint16_t>(last >> 32) != sessionId) return ERROR_INVALID_PARAMETER;
  *pid = static_cast<uint32_t>(last);
  return 0;
}

namespace {

// What a start record asks for: the program (a text, or a word of our own argv), its
// arguments (a text, or our own argv from word ownFrom on), the termination queue (related
// sessions only) and the environment (none: ours).
struct SessionRequest {
  const char* name;
  const char* params;
  int ownFrom;
  const char* queue;
  FarPtr env;
};

// The fields of the record that its Length holds; ERROR_INVALID_PARAMETER for a record too
// short, a session type that does not exist, a text that is not there or does not end in its
// segment, a word beyond our last, a queue name too long for the watcher.
uint16_t ReadStartRecord(const STARTDATA* sd, SessionRequest* req) {
  if (sd->Length < STARTDATA_LEN_BASIC) return ERROR_INVALID_PARAMETER;
  if (sd->Length >= kSessionTypeEnd &&
      (sd->SessionType < SESSION_TYPE_FULL_SCREEN || sd->SessionType > SESSION_TYPE_PM))
    return ERROR_INVALID_PARAMETER;
  bool bad = false;
  const char* name = TextAt(sd->PgmName, bad);
  const char* params = TextAt(sd->PgmInputs, bad);
  // Words of our own argv in place of the texts.
  if (uint16_t word = PlatOwnArgsWord(sd->PgmName); word != 0) {
    name = plat::OwnArg(word);
    if (name == nullptr) return ERROR_INVALID_PARAMETER;
  }
  int ownFrom = PlatOwnArgsWord(sd->PgmInputs);
  const char* queue = sd->Related ? TextAt(sd->TermQ, bad) : nullptr;
  if (name == nullptr || bad) return ERROR_INVALID_PARAMETER;
  if (queue != nullptr && std::strlen(queue) >= sizeof(Watch::queue)) return ERROR_INVALID_PARAMETER;
  FarPtr env = sd->Length >= kEnvironmentEnd ? sd->Environment : FarPtr{0, 0};
  *req = SessionRequest{name, params, ownFrom, queue, env};
  return 0;
}

// Before a related session's start: the signal passing, a slot of the table of groups (slot;
// a slot of an ended session is taken over, and its leader reaped), and the keeper. The slot
// first: while it is reserved, the keeper is not sent its end.
uint16_t PrepareRelated(int* slot) {
  g_owner.store(getpid());
  plat::SigPassToSessions();
  int retired = 0;
  uint16_t rc = plat::GrpReserve(slot, &retired);
  if (retired > 0) Reap(retired, nullptr);  // an ended session's slot: it goes now
  if (rc == 0) rc = plat::StartKeeperOnce();
  return rc;
}

// The watcher of a session that has started (w, which it takes over, reports its end); when
// it cannot be started, nobody could report the end, and the start is undone.
uint16_t WatchSession(Watch* w, pid_t pid, pid_t group, uint16_t session, const char* queue) {
  w->pid = pid;
  w->group = group;
  w->session = session;
  if (queue != nullptr) std::strcpy(w->queue, queue);
  uint16_t rc = plat::StartDetached(WatchMain, w);
  if (rc != 0) {
    // Not yet reaped, so its id is its own (and the program's, whose parent is the holder).
    plat::GrpRemove(group);
    kill(-group, SIGKILL);
    kill(pid, SIGKILL);
    Reap(pid, nullptr);
    if (group != pid) Reap(group, nullptr);
    delete w;
  }
  return rc;
}

// Started with "&": we have a terminal but are not its foreground process group.
bool StartedInBackground() {
  int tty = plat::TtyFd();
  if (tty < 0) return false;
  pid_t fg = tcgetpgrp(tty);
  return fg > 0 && fg != getpgrp();
}

}  // namespace

uint16_t DosStartSession(const STARTDATA* sd, uint16_t* sessionId, uint16_t* processId) {
  FAULT_POINT("DosStartSession");
  SessionRequest req{};
  uint16_t rc = ReadStartRecord(sd, &req);
  if (rc != 0) return rc;
  auto* l = new (std::nothrow) Launch{};
  auto* w = new (std::nothrow) Watch{};
  if (l == nullptr || w == nullptr) {
    delete l;
    delete w;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  rc = Prepare(*l, req.name, req.name, req.params, req.ownFrom, req.env);
  pid_t pid = 0, program = 0;
  int slot = -1;
  if (rc == 0) {
    l->newSession = true;
    l->terminal = plat::TermOwnTerminal(0);
    l->related = sd->Related != 0;
    if (l->related) rc = PrepareRelated(&slot);
    l->slot = slot;
    if (rc == 0) rc = Start(*l, &pid, &program);
  }
  Release(l);
  if (rc != 0) {
    delete w;
    if (slot >= 0) plat::GrpUnreserve(slot);
    if (sd->Related) plat::SigStartFailed();
    return rc;
  }
  uint16_t session = g_nextSession.fetch_add(1);
  rc = WatchSession(w, pid, program, session, req.queue);
  if (rc != 0) return rc;
  *sessionId = session;
  *processId = static_cast<uint16_t>(program);
  g_lastSession.store(static_cast<uint64_t>(session) << 32 | static_cast<uint32_t>(program));
  return StartedInBackground() ? ERROR_SMG_START_IN_BACKGROUND : 0;
}

void PlatEndIsNormal() { g_endIsNormal.store(true); }

void PlatLeaveSessions() { PlatEndIsNormal(); }

namespace plat {

void SesEnd(uint16_t code) {
  // Once, by whichever thread ends the process first; another that comes meanwhile waits for
  // the end that the first one makes. A copy of us made by fork has no sessions of its own.
  static std::atomic<bool> begun{false};
  if (g_owner.load() != getpid()) return;
  if (begun.exchange(true)) {
    for (;;) pause();
  }
  int pgids[kMaxRelated];
  bool unreaped[kMaxRelated], ended[kMaxRelated];
  const bool normal = g_endIsNormal.load();  // the caller's choice (PlatEndIsNormal), made before
  TermPutBack(true);  // our terminal as it was, whatever comes next
  // Unless the end is a normal one, each group is killed (by its leader's descriptor, or its id
  // while the leader is ours and not yet reaped), then whatever left the groups and descends
  // from us.
  int n = GrpClose(!normal, pgids, unreaped, ended, kMaxRelated);
  if (!normal) KillDescendants();
  KeeperDismiss();
  for (int i = 0; i < n; ++i)
    if (unreaped[i] && (ended[i] || !normal)) Reap(pgids[i], nullptr);
  ReapOrphans();  // those that ended a moment ago, before the reaper came round
  SigEndAsSignalled(code);
}

}  // namespace plat
