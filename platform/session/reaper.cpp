// The orphans of the related sessions: we are their reaper (a child subreaper, or the first
// process of a PID namespace), our handler of SIGCHLD reaps each as it ends, without ever taking
// one of our own children (whose waiters want their results), and at an end of ours other
// than the normal one every descendant of ours is killed, those that left the sessions'
// process groups (by setsid, say) included.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/session/session.h"

namespace {

// Our own children while they are not reaped: the programs we started (a related session's
// leader may stay one until our end, "kept": see sesmgr.cpp). A start counts itself in from
// before its child exists until the child is noted: meanwhile a child that has ended is left
// alone (it may be that one), and the start looks again when it is done.
constexpr int kOwn = 256;
std::atomic<int> g_own[kOwn];
std::atomic<bool> g_kept[kOwn];
std::atomic<int> g_starting{0};
std::atomic<bool> g_deferred{false};
// Counts the times the quick look found a kept child first: the orphans behind it are found in
// /proc by the thread that waits on this word (a futex), a session's watcher that stays on.
std::atomic<uint32_t> g_behindKept{0};

bool IsOwnChild(pid_t pid, bool* kept = nullptr) {
  for (int i = 0; i < kOwn; ++i)
    if (g_own[i].load() == pid) {
      if (kept != nullptr) *kept = g_kept[i].load();
      return true;
    }
  return false;
}

// The children that have ended and are not our own, reaped one by one: a look at the first one
// that has ended, and its reaping by its id. One of our own first: its waiter takes it (and
// looks again then), or it is kept, and the others are found in /proc (ReapBehindKept).
// Async-signal-safe: it runs in the handler of SIGCHLD.
void ReapQuick() {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    bool kept = false;
    if (IsOwnChild(info.si_pid, &kept)) {
      if (kept) {
        g_behindKept.fetch_add(1);
        syscall(SYS_futex, &g_behindKept, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
      }
      return;
    }
    if (g_starting.load() > 0) {  // it may be the child of a start that has not noted it yet
      g_deferred.store(true);
      if (g_starting.load() > 0) return;
      continue;
    }
    siginfo_t gone{};
    waitid(P_PID, static_cast<id_t>(info.si_pid), &gone, WEXITED | WNOHANG);
  }
}

void OnChildEnd(int) {
  int saved = errno;
  ReapQuick();
  errno = saved;
}

// /proc is read by bare system calls: the watcher that stays reads it in a descriptor table of
// its own, which no wrapper that tracks descriptors across threads knows of.

// Reads the stat line at path (a process's, or one of its threads'): the parent, the state
// letter, and whether it is on its way out (its flags, the line's ninth field, hold the
// kernel's "exiting", 0x4); false when there is no such process or thread.
bool StatOf(const char* path, pid_t* parent, char* state, bool* exiting = nullptr) {
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = plat::Retry([&] { return syscall(SYS_read, fd, buf, sizeof buf - 1); });
  syscall(SYS_close, fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* paren = std::strrchr(buf, ')');  // the name may hold blanks and parentheses
  if (paren == nullptr || paren[1] != ' ' || paren[2] == '\0') return false;
  *state = paren[2];
  char* field = nullptr;
  *parent = static_cast<pid_t>(std::strtol(paren + 3, &field, 10));
  if (exiting != nullptr) {
    for (int i = 0; i < 4; ++i) std::strtol(field, &field, 10);  // group, session, tty, its group
    *exiting = (std::strtoul(field, nullptr, 10) & 0x4u) != 0;
  }
  return true;
}

// The same for process pid.
bool ParentOf(pid_t pid, pid_t* parent, char* state, bool* exiting = nullptr) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  return StatOf(path, parent, state, exiting);
}

bool Running(char state) { return state != 'Z' && state != 'X'; }

// Calls visit(name) for each entry of the folder at path whose name is a number (a process, a
// thread) while visit answers true, reading it into entries (size bytes); false when the
// folder cannot be opened.
template <typename Visit>
bool EachNumbered(const char* path, char* entries, long size, Visit visit) {
  int dir = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return false;
  bool more = true;
  for (long got; more && (got = plat::Retry([&] { return syscall(SYS_getdents64, dir, entries, size); })) > 0;) {
    for (long at = 0; more && at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') more = visit(e->d_name);
    }
  }
  syscall(SYS_close, dir);
  return true;
}

// Whether process pid, of the given state and flag, is on its way out: its first thread is,
// or has ended (its other threads keep it from counting as ended) and so is each of the others.
bool Ending(pid_t pid, char state, bool exiting) {
  if (Running(state)) return exiting;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  alignas(dirent64) char entries[1024];
  bool ending = true;
  bool read = EachNumbered(path, entries, sizeof entries, [&](const char* tid) {
    char stat[96];
    std::snprintf(stat, sizeof stat, "/proc/%d/task/%.20s/stat", static_cast<int>(pid), tid);
    pid_t parent = 0;
    char threadState = 0;
    bool threadExiting = false;
    if (StatOf(stat, &parent, &threadState, &threadExiting) && Running(threadState) && !threadExiting)
      ending = false;
    return ending;
  });
  return read && ending;
}

constexpr int kMaxProcesses = 8192;  // looked at in one round
constexpr int kRounds = 10;          // a killed process's children come to us: look again

struct Family {
  pid_t pid[kMaxProcesses];
  pid_t parent[kMaxProcesses];
  char state[kMaxProcesses];
  bool ours[kMaxProcesses];  // a descendant of ours (MarkDescendants)
  int n;
};
Family g_family;  // static: the end may run where little stack is left
pthread_mutex_t g_familyLock = PTHREAD_MUTEX_INITIALIZER;
alignas(dirent64) char g_entries[8192];  // under g_familyLock, as g_family is

// Reads every process but us.
void ReadFamily(Family& f, pid_t self) {
  f.n = 0;
  EachNumbered("/proc", g_entries, sizeof g_entries, [&](const char* name) {
    pid_t pid = static_cast<pid_t>(std::atoi(name));
    pid_t parent = 0;
    char state = 0;
    if (pid > 0 && pid != self && ParentOf(pid, &parent, &state)) {
      f.pid[f.n] = pid;
      f.parent[f.n] = parent;
      f.state[f.n] = state;
      ++f.n;
    }
    return f.n < kMaxProcesses;
  });
}

// Marks our descendants among what ReadFamily read.
void MarkDescendants(Family& f, pid_t self) {
  for (int i = 0; i < f.n; ++i) f.ours[i] = f.parent[i] == self;
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < f.n; ++i) {
      if (f.ours[i]) continue;
      for (int j = 0; j < f.n && !f.ours[i]; ++j)
        if (f.ours[j] && f.pid[j] == f.parent[i]) f.ours[i] = grew = true;
    }
  }
}

// Our children, from the kernel's list of each of our threads' children
// (/proc/self/task/TID/children), into f.pid; false where it keeps no such list.
bool ReadChildren(Family& f) {
  f.n = 0;
  if (syscall(SYS_faccessat, AT_FDCWD, "/proc/thread-self/children", R_OK) != 0) return false;
  static char list[8 * kMaxProcesses];  // an id and a blank each; under g_familyLock
  return EachNumbered("/proc/self/task", g_entries, sizeof g_entries, [&](const char* tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%.20s/children", tid);
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return true;  // a thread that has ended meanwhile
    long n = 0;
    for (long r; n < static_cast<long>(sizeof list - 1) &&
                 (r = plat::Retry([&] { return syscall(SYS_read, fd, list + n, sizeof list - 1 - n); })) > 0;)
      n += r;
    syscall(SYS_close, fd);
    list[n] = '\0';
    for (char* p = list; *p != '\0' && f.n < kMaxProcesses;) {
      char* end = nullptr;
      long pid = std::strtol(p, &end, 10);
      if (end == p) break;
      if (pid > 0) f.pid[f.n++] = static_cast<pid_t>(pid);
      p = end;
    }
    return true;
  });
}

// Our children, into f.pid: from the lists of children, else from the whole of /proc.
void ReadOwnChildren(Family& f, pid_t self) {
  if (ReadChildren(f)) return;
  ReadFamily(f, self);
  int mine = 0;
  for (int i = 0; i < f.n; ++i)
    if (f.parent[i] == self) f.pid[mine++] = f.pid[i];
  f.n = mine;
}

bool IsDescendant(const Family& f, pid_t pid, pid_t self) {
  if (pid == self) return true;
  for (int i = 0; i < f.n; ++i)
    if (f.pid[i] == pid) return f.ours[i];
  return false;
}

// The orphans behind a kept child: each child of ours that has ended and is not our own.
void ReapBehindKept() {
  const pid_t self = getpid();
  pthread_mutex_lock(&g_familyLock);
  ReadOwnChildren(g_family, self);
  for (int i = 0; i < g_family.n; ++i) {
    pid_t pid = g_family.pid[i];
    pid_t parent = 0;
    char state = 0;
    if (!ParentOf(pid, &parent, &state) || parent != self || Running(state) || IsOwnChild(pid)) continue;
    if (g_starting.load() > 0) break;  // the start looks again when it is done
    siginfo_t gone{};
    waitid(P_PID, static_cast<id_t>(pid), &gone, WEXITED | WNOHANG);
  }
  pthread_mutex_unlock(&g_familyLock);
}

// A thread sanitizer holds a signal's handler until the call the signal came in returns, and
// a wait restarted under it would hold the orphans' reaping until the child's end: there the
// waits that let the handler in see EINTR and look again (each wait of ours does).
constexpr int kRestart = plat::kThreadSanitizer ? 0 : SA_RESTART;

pthread_once_t g_adoptOnce = PTHREAD_ONCE_INIT;
uint16_t g_adoptRc = 0;
std::atomic<bool> g_adopting{false};

void Adopt() {
  if (getpid() != 1 && prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    g_adoptRc = plat::LastError();
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = OnChildEnd;
  sa.sa_flags = kRestart | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGCHLD, &sa, nullptr) != 0) {
    g_adoptRc = plat::LastError();
    return;
  }
  // Blocked here, so in every thread made from now on: the handler runs in the threads of the
  // layer that let it in (a session's watcher, the wait of DosExecPgm), never in one that
  // waits for something else and would be woken for nothing.
  plat::MaskSignal(SIG_BLOCK, SIGCHLD);
  g_adopting.store(true);
}

}  // namespace

uint16_t PlatAdoptOrphans() {
  pthread_once(&g_adoptOnce, Adopt);
  return g_adoptRc;
}

namespace plat {

void BeginChildStart() { g_starting.fetch_add(1); }

void EndChildStart() {
  g_starting.fetch_sub(1);
  if (g_deferred.exchange(false)) ReapQuick();
}

void NoteOwnChild(int pid, bool kept) {
  for (int i = 0; i < kOwn; ++i) {
    int expect = 0;
    if (g_own[i].compare_exchange_strong(expect, pid)) {
      g_kept[i].store(kept);
      return;
    }
  }
}

void ForgetOwnChild(int pid) {
  for (auto& o : g_own) {
    int expect = pid;
    if (o.compare_exchange_strong(expect, 0)) break;
  }
  // What ended behind it while it waited for its waiter.
  if (g_adopting.load()) ReapQuick();
}

bool AdoptingOrphans() { return g_adopting.load(); }

void ReapOrphans() {
  if (!g_adopting.load()) return;
  ReapQuick();
  // A process on its way out has let go of its descriptors (the end of the output we waited
  // for, it may be) before it counts as ended (each of its threads has to end first): each
  // child of ours that is, not our own, is waited for, a moment at most, and reaped. Only
  // where children are left at all.
  siginfo_t info{};
  if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
  const pid_t self = getpid();
  pthread_mutex_lock(&g_familyLock);
  ReadOwnChildren(g_family, self);
  const uint64_t until = PlatMicroseconds() + 1000000;  // a second for all of them
  for (int i = 0; i < g_family.n; ++i) {
    pid_t pid = g_family.pid[i];
    pid_t parent = 0;
    char state = 0;
    bool exiting = false;
    if (IsOwnChild(pid) || !ParentOf(pid, &parent, &state, &exiting) || parent != self) continue;
    if (Ending(pid, state, exiting)) {  // ours and not reaped: the id names it still
      int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        for (uint64_t now; (now = PlatMicroseconds()) < until;)
          if (poll(&p, 1, static_cast<int>((until - now + 999) / 1000)) != -1 || errno != EINTR) break;
        syscall(SYS_close, fd);
      }
    }
    siginfo_t gone{};
    waitid(P_PID, static_cast<id_t>(pid), &gone, WEXITED | WNOHANG);
  }
  pthread_mutex_unlock(&g_familyLock);
}

void LetChildEndsIn(sigset_t* before) { MaskSignal(SIG_UNBLOCK, SIGCHLD, before); }

void ReapOrphansForEver() {
  // In a descriptor table of our own, empty: the reads of /proc must never take the number of a
  // standard handle that another thread has closed a moment before it puts a pipe there, and
  // a copy of a pipe end would keep that pipe from its end. Our signal handlers but that of
  // SIGCHLD need the table they were set up with.
  if (unshare(CLONE_FILES) == 0) {
    syscall(SYS_close_range, 0u, ~0u, 0u);
    SigKeepHandlersOff();
  }
  LetChildEndsIn();
  for (;;) {
    uint32_t seen = g_behindKept.load();
    ReapBehindKept();
    syscall(SYS_futex, &g_behindKept, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }
}

void KillDescendants() {
  const pid_t self = getpid();
  pthread_mutex_lock(&g_familyLock);
  for (int round = 0; round < kRounds; ++round) {
    ReadFamily(g_family, self);
    MarkDescendants(g_family, self);
    bool killed = false;
    for (int i = 0; i < g_family.n; ++i) {
      if (!g_family.ours[i] || !Running(g_family.state[i])) continue;
      // A descriptor names the process for good; it is ours if, looked at after the
      // descriptor was made, it runs and its parent is ours (an id taken meanwhile by a
      // process of somebody else's shows another parent).
      int fd = static_cast<int>(syscall(SYS_pidfd_open, g_family.pid[i], 0));
      if (fd < 0) continue;
      pid_t parent = 0;
      char state = 0;
      if (ParentOf(g_family.pid[i], &parent, &state) && Running(state) && IsDescendant(g_family, parent, self) &&
          syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0)
        killed = true;
      syscall(SYS_close, fd);
    }
    if (!killed) break;
    timespec pause{0, 1000000L};  // let them go: their children come to us
    nanosleep(&pause, nullptr);
  }
  pthread_mutex_unlock(&g_familyLock);
}

}  // namespace plat
