// The orphans of the related sessions: we are their reaper (a child subreaper, or the first
// process of a PID namespace), a thread of ours reaps each as it ends, without ever taking
// one of our own children (whose waiters want their results), and at an end of ours other
// than the normal one every descendant of ours is killed, those that left the sessions'
// process groups (by setsid, say) included.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"

namespace {

// Our own children while they are not reaped: the programs we started (a related session's
// stays one until our end: its id must stay its group's). A start holds g_childrenLock from
// before its child exists until the child is noted, and the reaper holds it while it reaps:
// a child that ends at once is never taken for an orphan.
constexpr int kOwn = 256;
std::atomic<int> g_own[kOwn];
pthread_mutex_t g_childrenLock = PTHREAD_MUTEX_INITIALIZER;

bool IsOwnChild(pid_t pid) {
  for (auto& o : g_own)
    if (o.load() == pid) return true;
  return false;
}

// /proc is read by bare system calls: the reaper reads it in a descriptor table of its own,
// which no wrapper that tracks descriptors across threads knows of.

// The parent of process pid from its /proc stat, and its state letter; false when there is
// no such process.
bool ParentOf(pid_t pid, pid_t* parent, char* state) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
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
  *parent = static_cast<pid_t>(std::strtol(paren + 3, nullptr, 10));
  return true;
}

bool Running(char state) { return state != 'Z' && state != 'X'; }

constexpr int kMaxProcesses = 8192;  // looked at in one round
constexpr int kRounds = 10;          // a killed process's children come to us: look again

struct Family {
  pid_t pid[kMaxProcesses];
  pid_t parent[kMaxProcesses];
  char state[kMaxProcesses];
  bool ours[kMaxProcesses];  // a descendant of ours
  int n;
};
Family g_family;  // static: the end may run where little stack is left
pthread_mutex_t g_familyLock = PTHREAD_MUTEX_INITIALIZER;

// Reads every process; marks our descendants.
void ReadFamily(Family& f, pid_t self) {
  f.n = 0;
  int dir = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return;
  alignas(dirent64) static char entries[8192];  // under g_familyLock, as f is
  for (long got; f.n < kMaxProcesses &&
                 (got = plat::Retry([&] { return syscall(SYS_getdents64, dir, entries, sizeof entries); })) > 0;) {
    for (long at = 0; at < got && f.n < kMaxProcesses;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0 || pid == self) continue;
      pid_t parent = 0;
      char state = 0;
      if (!ParentOf(pid, &parent, &state)) continue;
      f.pid[f.n] = pid;
      f.parent[f.n] = parent;
      f.state[f.n] = state;
      f.ours[f.n] = parent == self;
      ++f.n;
    }
  }
  syscall(SYS_close, dir);
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < f.n; ++i) {
      if (f.ours[i]) continue;
      for (int j = 0; j < f.n && !f.ours[i]; ++j)
        if (f.ours[j] && f.pid[j] == f.parent[i]) f.ours[i] = grew = true;
    }
  }
}

bool IsDescendant(const Family& f, pid_t pid, pid_t self) {
  if (pid == self) return true;
  for (int i = 0; i < f.n; ++i)
    if (f.pid[i] == pid) return f.ours[i];
  return false;
}

// The children that have ended and are not our own: reaped. A look at the first child that
// has ended finds most; when that one is our own (a related session that has ended), the
// others are found in /proc.
void ReapLocked(pid_t self) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (IsOwnChild(info.si_pid)) break;
    siginfo_t gone{};
    waitid(P_PID, static_cast<id_t>(info.si_pid), &gone, WEXITED | WNOHANG);
  }
  pthread_mutex_lock(&g_familyLock);
  ReadFamily(g_family, self);
  for (int i = 0; i < g_family.n; ++i) {
    if (g_family.parent[i] != self || Running(g_family.state[i]) || IsOwnChild(g_family.pid[i])) continue;
    siginfo_t gone{};
    waitid(P_PID, static_cast<id_t>(g_family.pid[i]), &gone, WEXITED | WNOHANG);
  }
  pthread_mutex_unlock(&g_familyLock);
}

void Reap() {
  pthread_mutex_lock(&g_childrenLock);
  ReapLocked(getpid());
  pthread_mutex_unlock(&g_childrenLock);
}

// The reaper works in a descriptor table of its own that holds nothing of ours: what it opens
// to read /proc can never take the number of a standard handle that the main thread has
// closed for a moment (to put a pipe in its place), and it keeps no copy of a pipe end open.
// Its starter waits on ready until the table exists.
void OwnEmptyTable() {
  if (unshare(CLONE_FILES) != 0) return;  // the shared table, then
  if (syscall(SYS_close_range, 0u, ~0u, 0u) != 0) {
    for (int fd = 0; fd < 4096; ++fd) close(fd);  // kernels before 5.9
  }
}

// The reaper: every SIGCHLD (blocked in all our threads, so that it waits for this one)
// sends it round.
void* ReaperMain(void* ready) {
  OwnEmptyTable();
  DosSemClear(static_cast<volatile uint32_t*>(ready));
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  for (;;) {
    siginfo_t info;
    if (sigwaitinfo(&chld, &info) < 0 && errno != EINTR) return nullptr;
    Reap();
  }
}

pthread_once_t g_adoptOnce = PTHREAD_ONCE_INIT;
uint16_t g_adoptRc = 0;

void Adopt() {
  if (getpid() != 1 && prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    g_adoptRc = plat::LastError();
    return;
  }
  // Blocked here, so in every thread made from now on; the reaper takes it.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &chld, nullptr);
  static volatile uint32_t ready = 0;
  DosSemSet(&ready);
  g_adoptRc = plat::StartDetached(ReaperMain, const_cast<uint32_t*>(&ready));
  if (g_adoptRc == 0) DosSemWait(&ready, -1);
}

}  // namespace

uint16_t PlatAdoptOrphans() {
  pthread_once(&g_adoptOnce, Adopt);
  return g_adoptRc;
}

namespace plat {

void LockChildren() { pthread_mutex_lock(&g_childrenLock); }
void UnlockChildren() { pthread_mutex_unlock(&g_childrenLock); }

void NoteOwnChild(int pid) {
  for (auto& o : g_own) {
    int expect = 0;
    if (o.compare_exchange_strong(expect, pid)) return;
  }
}

void ForgetOwnChild(int pid) {
  for (auto& o : g_own) {
    int expect = pid;
    if (o.compare_exchange_strong(expect, 0)) return;
  }
}

void ReapOrphans() { Reap(); }

void KillDescendants() {
  const pid_t self = getpid();
  pthread_mutex_lock(&g_familyLock);
  for (int round = 0; round < kRounds; ++round) {
    ReadFamily(g_family, self);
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
      close(fd);
    }
    if (!killed) break;
    timespec pause{0, 1000000L};  // let them go: their children come to us
    nanosleep(&pause, nullptr);
  }
  pthread_mutex_unlock(&g_familyLock);
}

}  // namespace plat
