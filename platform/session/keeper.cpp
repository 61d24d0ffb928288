// The keeper: nothing of a related session outlives our process when it dies without running
// its own end (SIGKILL, a crash). Every other end of ours ends the sessions itself (sesmgr.cpp).
//
// Something other than our process has to notice such a death, since it leaves no last word.
// The keeper is a small process of ours that shares our memory and our descriptor table and
// waits on a descriptor of our process (a pidfd) until we are gone. Then it reads the table of
// the related sessions' groups (registry.cpp), which nothing changes any more, and kills the
// process group of each leader that runs in a session of its own, by the leader's descriptor:
// the kernel puts that descriptor into the table at the leader's start (CLONE_PIDFD), before
// the leader runs, and a descriptor names its process and never another that later takes the
// same id, so a group whose id has been taken by a process of somebody else's is never hit. A
// kernel that cannot signal a group by descriptor (before 6.9) has the group's id signalled
// instead, and only while the descriptor's process still exists (its id cannot have been taken
// then). The keeper reads nothing from outside: there is no channel to it, nothing to forge.
//
// Our own end ends the keeper (SIGKILL) and reaps it. Once every related session has ended and
// no process is left in its group (where groups are signalled by descriptor, which tells it),
// the keeper has nothing left to do: it is sent its end at once, so that it is gone by the
// time we end, and a later session starts a new one.
//
// The keeper never replaces itself with another program and touches nothing of ours but its
// own stack; it runs with every signal blocked, in a process group of its own (a signal to our
// whole process group does not reach it; a group, not a session: a new session costs a
// scheduling group of its own, about a tenth of our start-up), and makes only bare system
// calls, which never touch errno: a C library wrapper writes errno through the thread pointer
// of the thread that made the keeper, and that memory is ours. It holds our descriptor table
// open after our death for as long as it takes to kill the groups. As PID 1 of a PID namespace
// there is no keeper: when we end, the kernel ends every process of the namespace.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "platform/faults.h"
#include "platform/internal.h"
#include "platform/session/session.h"

namespace {

// Set before the keeper starts and never changed: a descriptor of our process, and (in the
// test build, with the fault "KeeperGroupSignal") a keeper that acts as on a kernel that
// cannot signal a group by descriptor.
int g_self = -1;
bool g_noGroupSignal = false;
pid_t g_keeperPid = 0;
bool g_keeperRetired = false;  // sent its end early, not yet reaped
std::mutex g_startLock;

// The keeper's own stack, in our memory: nothing of ours uses it.
alignas(64) char g_keeperStack[16 * 1024];

// The C library's own entry of clone, which the thread sanitizer does not wrap: its wrapper
// takes every clone for a fork and starts the new process by resetting the sanitizer's record
// of our threads, which the keeper, on our memory and with the thread pointer of the thread
// that made it, would reset for us (every later access of ours then looks unordered).
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

CHILD_SIDE long Sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  return plat::RawSyscall(n, a, b, c, d, e, 0);
}

// Signals the process group of a leader (descriptor fd, id pid). Without a kernel that signals
// a group by descriptor, its id is signalled, while the leader (for good: it is a session
// leader) still exists, alive or not yet reaped.
CHILD_SIDE void KillGroup(int fd, int pid) {
  long r = g_noGroupSignal ? -EINVAL : Sys(SYS_pidfd_send_signal, fd, SIGKILL, 0, PIDFD_SIGNAL_PROCESS_GROUP);
  if (r != -EINVAL) return;
  if (Sys(SYS_pidfd_send_signal, fd, 0, 0, 0) == 0) Sys(SYS_kill, -pid, SIGKILL);
}

// Waits until our process is gone; false when that can no longer be told (our descriptor was
// closed under us), in which case nothing is killed.
CHILD_SIDE bool AwaitOurEnd() {
  for (;;) {
    pollfd p{g_self, POLLIN, 0};
    long r = Sys(SYS_ppoll, reinterpret_cast<long>(&p), 1, 0, 0, 0);
    if (r == -EINTR || r == 0) continue;
    if (r < 0 || (p.revents & POLLNVAL) != 0) return false;
    if ((p.revents & (POLLIN | POLLHUP)) != 0) return true;
  }
}

CHILD_SIDE int KeeperMain(void*) {
  Sys(SYS_setpgid, 0, 0);
  if (!AwaitOurEnd()) Sys(SYS_exit_group, 0);
  plat::TermPutBackForKeeper();  // a raw terminal of ours as it was
  int fds[plat::kMaxRelated], leaders[plat::kMaxRelated];
  int n = plat::GrpForKeeper(fds, leaders, plat::kMaxRelated);
  for (int i = 0; i < n; ++i) KillGroup(fds[i], leaders[i]);
  Sys(SYS_exit_group, 0);
  return 0;
}

// Starts the keeper; 0 or the error. Returns at once.
uint16_t StartKeeper() {
  if (g_self < 0) {
    g_self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));  // close-on-exec
    if (g_self < 0) return plat::LastError();
  }
  g_noGroupSignal = FAULT_SWITCH("KeeperGroupSignal");
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // No exit signal at its end (it never replaces itself, so none is given it later): only a
  // wait for its own id, with __WALL, sees it; the reaper of orphans never does.
  pid_t pid = __clone(KeeperMain, g_keeperStack + sizeof g_keeperStack, CLONE_VM | CLONE_FILES, nullptr);
  int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return PlatErrorFromErrno(err);
  g_keeperPid = pid;
  return 0;
}

}  // namespace

namespace plat {

// Reaps the keeper, which has been sent SIGKILL. Under g_startLock.
static void ReapKeeper() {
  siginfo_t info{};
  Retry([&] { return waitid(P_PID, static_cast<id_t>(g_keeperPid), &info, WEXITED | __WALL); });
  g_keeperPid = 0;
  g_keeperRetired = false;
}

uint16_t StartKeeperOnce() {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_keeperRetired) ReapKeeper();  // a new session after every earlier one was gone
  if (g_keeperPid > 0 || getpid() == 1) return 0;
  return StartKeeper();
}

void KeeperRetireIf(bool (*allGone)()) {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_keeperPid <= 0 || g_keeperRetired || !allGone()) return;
  kill(g_keeperPid, SIGKILL);  // our child, not yet reaped: its id is still its own
  g_keeperRetired = true;
}

void KeeperDismiss() {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_keeperPid <= 0) return;
  // Our child, not yet reaped: its id is still its own.
  if (!g_keeperRetired) kill(g_keeperPid, SIGKILL);
  ReapKeeper();
}

}  // namespace plat
