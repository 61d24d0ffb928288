// Starting programs: DosExecPgm (a synchronous child) and DosStartSession (a child in a
// session of its own, reported to a termination queue).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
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

extern char** environ;

namespace {

// A field of the start record is read only when the record's Length holds it.
constexpr size_t kEnvironmentEnd = offsetof(STARTDATA, Environment) + sizeof(FarPtr);
constexpr size_t kSessionTypeEnd = offsetof(STARTDATA, SessionType) + sizeof(uint16_t);
static_assert(kSessionTypeEnd == 32, "SessionType lies beyond the 30-byte record");

constexpr int kMaxRelated = 64;
std::atomic<int> g_related[kMaxRelated];  // process ids of running related sessions
std::atomic<uint16_t> g_nextSession{1};

int AddRelated(int pid) {
  for (int i = 0; i < kMaxRelated; ++i) {
    int expect = 0;
    if (g_related[i].compare_exchange_strong(expect, pid)) return i;
  }
  return -1;
}

uint16_t ResultOf(int status, uint16_t* termination) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (termination != nullptr)
      *termination = (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)
                         ? TC_TRAP
                         : TC_KILLED;
    return static_cast<uint16_t>(128 + sig);
  }
  if (termination != nullptr) *termination = TC_EXIT;
  return static_cast<uint16_t>(WEXITSTATUS(status));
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

// Puts signal dispositions and the mask back to their defaults; async-signal-safe, for the
// child between fork and exec.
void ResetSignalsForChild() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}


// Everything a new program needs, prepared before fork so that the child runs only
// async-signal-safe calls until exec.
struct Launch {
  char path[4096];
  char words[8192];
  char* argv[256];
  char** envp;
  bool newSession;
  bool related;
  pid_t parent;
};

[[noreturn]] void ChildSide(const Launch& l, int errFd) {
  if (l.newSession) setsid();
  if (l.related) {
    // The child dies with us. The check after the request closes the window in which we
    // could have died before it took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != l.parent) _exit(127);
    plat::KeeperAnnounce();  // and so does its group, whatever our end
  }
  ResetSignalsForChild();
  execve(l.path, l.argv, l.envp);
  int err = errno;
  ssize_t w = write(errFd, &err, sizeof err);
  (void)w;
  _exit(127);
}

struct ChildArgs {
  const Launch* launch;
  int errFd;
};

int ChildEntry(void* p) {
  auto* a = static_cast<ChildArgs*>(p);
  ChildSide(*a->launch, a->errFd);
}

// Starts the prepared program; returns 0 with the pid, or the reason the start failed.
// After a failure no process is left behind. The child shares our memory until its exec (as
// vfork does), on a stack of its own, with every signal blocked until it has put the
// dispositions back: no page tables are copied for a process that replaces itself at once.
uint16_t Start(Launch& l, pid_t* pidOut) {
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
#ifdef __SANITIZE_THREAD__
  // The thread sanitizer keeps its state in our memory: a child that shares it would
  // confuse it, so the sanitized build pays for the copy.
  pid_t pid = fork();
  if (pid == 0) ChildEntry(&args);
#else
  pid_t pid = clone(ChildEntry, stack + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
#endif
  int forkErr = errno;
  std::free(stack);
  close(ep[1]);
  if (pid < 0) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(ep[0]);
    return PlatExecErrorFromErrno(forkErr);
  }
  // Our signals stay blocked until the program runs in its own group and that group is
  // known: one that came meanwhile is then passed on, not lost.
  int childErr = 0;
  ssize_t n = plat::Retry([&] { return read(ep[0], &childErr, sizeof childErr); });
  close(ep[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    int st;
    plat::Retry([&] { return waitpid(pid, &st, 0); });
    return PlatExecErrorFromErrno(childErr);
  }
  if (l.related) plat::SigGroupStarted(pid);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  *pidOut = pid;
  return 0;
}

uint16_t Prepare(Launch& l, const char* name, const char* argv0, const char* params, FarPtr env) {
  bool stripped = false;
  uint16_t rc = plat::LookupProgram(name, l.path, sizeof l.path, &stripped);
  if (rc != 0) return rc;
  // The program sees itself under the name that was found: "ls", not "ls.EXE".
  size_t a0 = std::strlen(argv0);
  if (stripped && std::strcmp(argv0, name) == 0) a0 -= 4;
  if (a0 + 1 > sizeof l.words) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(l.words, argv0, a0);
  l.words[a0] = '\0';
  l.argv[0] = l.words;
  int n = PlatSplitArgs(params != nullptr ? params : "", l.words + a0 + 1,
                        sizeof l.words - a0 - 1, l.argv + 1, 254);
  if (n < 0) return ERROR_NOT_ENOUGH_MEMORY;
  l.argv[n + 1] = nullptr;
  l.envp = environ;
  if (env.sel != 0) {
    rc = EnvFromSegment(env, &l.envp);
    if (rc != 0) return rc;
  }
  l.parent = getpid();
  return 0;
}

struct Watch {
  pid_t pid;
  int slot;
  uint16_t session;
  char queue[64];
};

// Waits for a related session's end and reports it: one 4-byte element (session id,
// result code) in a segment of its own, written to the termination queue.
void* WatchMain(void* p) {
  Watch w = *static_cast<Watch*>(p);
  delete static_cast<Watch*>(p);
  // The end is noted before the child is reaped: once it is gone from the system, a signal
  // that reaches us counts as one after its end.
  siginfo_t info{};
  plat::Retry([&] { return waitid(P_PID, static_cast<id_t>(w.pid), &info, WEXITED | WNOWAIT); });
  bool bySignal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  plat::SigGroupEnded(w.pid, bySignal ? info.si_status : 0);
  int st = 0;
  plat::Retry([&] { return waitpid(w.pid, &st, 0); });
  if (w.slot >= 0) g_related[w.slot].store(0);
  uint16_t result = ResultOf(st, nullptr);
  if (w.queue[0] == '\0') return nullptr;
  // A report that cannot be made fails the queue's reader instead: it must not wait for
  // ever.
  uint16_t sel = 0;
  uint16_t rc = DosAllocSeg(4, &sel, 0);
  if (rc == 0) {
    auto* e = static_cast<uint16_t*>(PlatResolve(FarPtr{sel, 0}));
    e[0] = w.session;
    e[1] = result;
    uint16_t owner, hq;
    rc = DosOpenQueue(&owner, &hq, w.queue);
    if (rc == 0) rc = DosWriteQueue(hq, 0, 4, FarPtr{sel, 0}, 0);
    if (rc != 0) DosFreeSeg(sel);
  }
  if (rc != 0) plat::QueueFail(w.queue, rc);
  return nullptr;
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
  uint16_t rc = Prepare(*l, pgmName, argv0, params, env);
  pid_t pid = 0;
  if (rc == 0) {
    l->newSession = false;
    l->related = false;
    rc = Start(*l, &pid);
  }
  if (rc != 0 && objName != nullptr && cbObjName > 0) {
    std::strncpy(objName, pgmName, static_cast<size_t>(cbObjName) - 1);
    objName[cbObjName - 1] = '\0';
  }
  if (l->envp != environ) std::free(l->envp);
  delete l;
  if (rc != 0) return rc;
  int st = 0;
  if (plat::Retry([&] { return waitpid(pid, &st, 0); }) < 0) return plat::LastError();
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

uint16_t DosStartSession(const STARTDATA* sd, uint16_t* sessionId, uint16_t* processId) {
  FAULT_POINT("DosStartSession");
  if (sd->Length < STARTDATA_LEN_BASIC) return ERROR_INVALID_PARAMETER;
  if (sd->Length >= kSessionTypeEnd &&
      (sd->SessionType < SESSION_TYPE_FULL_SCREEN || sd->SessionType > SESSION_TYPE_PM))
    return ERROR_INVALID_PARAMETER;
  bool bad = false;
  const char* name = TextAt(sd->PgmName, bad);
  const char* params = TextAt(sd->PgmInputs, bad);
  const char* queue = sd->Related ? TextAt(sd->TermQ, bad) : nullptr;
  if (name == nullptr || bad) return ERROR_INVALID_PARAMETER;
  if (queue != nullptr && std::strlen(queue) >= sizeof(Watch::queue)) return ERROR_INVALID_PARAMETER;
  FarPtr env = sd->Length >= kEnvironmentEnd ? sd->Environment : FarPtr{0, 0};
  auto* l = new (std::nothrow) Launch{};
  auto* w = new (std::nothrow) Watch{};
  if (l == nullptr || w == nullptr) {
    delete l;
    delete w;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  uint16_t rc = Prepare(*l, name, name, params, env);
  pid_t pid = 0;
  if (rc == 0) {
    l->newSession = true;
    l->related = sd->Related != 0;
    if (l->related) plat::SigPassToSessions();
    if (l->related) rc = plat::KeeperReady();
    if (rc == 0) rc = Start(*l, &pid);
  }
  if (l->envp != environ) std::free(l->envp);
  delete l;
  if (rc != 0) {
    delete w;
    if (sd->Related) plat::SigStartFailed();
    return rc;
  }
  uint16_t session = g_nextSession.fetch_add(1);
  w->pid = pid;
  w->slot = sd->Related ? AddRelated(pid) : -1;
  w->session = session;
  if (queue != nullptr) std::strcpy(w->queue, queue);
  rc = plat::StartDetached(WatchMain, w);
  if (rc != 0) {
    // Nobody could report its end: the start is undone.
    kill(-pid, SIGKILL);
    int st;
    plat::Retry([&] { return waitpid(pid, &st, 0); });
    if (w->slot >= 0) g_related[w->slot].store(0);
    plat::SigGroupEnded(pid, WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    delete w;
    return rc;
  }
  *sessionId = session;
  *processId = static_cast<uint16_t>(pid);
  g_lastSession.store(static_cast<uint64_t>(session) << 32 | static_cast<uint32_t>(pid));
  // Started with "&": we have a terminal but are not its foreground process group.
  int tty = plat::TtyFd();
  if (tty >= 0) {
    pid_t fg = tcgetpgrp(tty);
    if (fg > 0 && fg != getpgrp()) return ERROR_SMG_START_IN_BACKGROUND;
  }
  return 0;
}
