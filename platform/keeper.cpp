// The keeper: nothing of a related session outlives our process when it dies without running
// its own end (SIGKILL, a crash). Every other end of ours ends the sessions itself (sesmgr.cpp).
//
// Something other than our process has to notice such a death, since it leaves no last word.
// The keeper is a small process of ours holding one end of a socket pair whose other end only
// we hold. Each related session's program, just before it replaces itself with the program's
// image, sends the keeper a descriptor of itself (a pidfd) with a secret that only our memory
// holds. When the socket reaches its end of data (we are gone), the keeper kills the process
// group of each program it was told of, by that descriptor: a descriptor names its process
// and never another that later takes the same id, so a group whose id has been taken by a
// process of somebody else's is never hit. A kernel that cannot signal a group by descriptor
// has the group's id signalled instead, and only while the descriptor's process still exists
// (its id cannot have been taken then). Whatever else arrives (a message without the secret,
// without a descriptor, or with more) is dropped: a socket pair cannot be opened through
// /proc, and a forged message names nothing. Our own end ends the keeper (SIGKILL) and
// reaps it. Once every related session has ended and no process is left in its group (where
// groups are signalled by descriptor, which tells it), the keeper has nothing left to do: it is
// sent its end at once, so that it is gone by the time we end, and a later session starts a
// new one.
//
// The keeper shares our memory instead of copying our page tables (it never replaces itself
// with another program and touches nothing of ours but its own stack and table), runs with
// every signal blocked, in a process group of its own (a signal to our whole process group
// does not reach it; a group, not a session: a new session costs a scheduling group of its
// own, about a tenth of our start-up), and keeps no descriptor but its socket and what it is
// sent. It makes only bare system calls, which never touch errno: a C library wrapper writes
// errno through the thread pointer of the thread that made the keeper, and that memory is
// ours. The sanitizer builds, whose runtimes keep their state in our memory, start it as a
// copy of us instead. As PID 1 of a PID namespace there is no keeper: when we end, the kernel
// ends every process of the namespace.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/faults.h"
#include "platform/internal.h"

namespace {

// What a program tells the keeper, with its descriptor beside it.
struct Announcement {
  uint64_t secret;
  int32_t pid;
  int32_t unused;
};

// Set before the keeper starts and never changed: the secret, our end of the socket, and (in
// the test build, with the fault "KeeperGroupSignal") a keeper that acts as on a kernel that
// cannot signal a group by descriptor.
uint64_t g_secret = 0;
bool g_noGroupSignal = false;
int g_keeperSock = -1;  // close-on-exec: the program loses it with its exec
pid_t g_keeperPid = 0;
bool g_keeperRetired = false;  // sent its end early, not yet reaped
std::mutex g_startLock;

// The keeper's own stack, in our memory: nothing of ours uses it.
alignas(64) char g_keeperStack[16 * 1024];

struct KeeperStart {
  int sock;
};
// In static memory: the keeper reads it when it first runs, which may be after the starter
// has returned (nobody waits for the keeper to be under way).
KeeperStart g_start;

// The programs the keeper was told of, in a table that the keeper alone maps and grows.
struct Told {
  int32_t fd;
  int32_t pid;
};

long Sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  return plat::RawSyscall(n, a, b, c, d, e, 0);
}

// Keeps only fd in the calling process's own descriptor table.
void KeepOnlyDescriptor(int fd) {
  if (fd > 0) Sys(SYS_close_range, 0, fd - 1, 0);
  Sys(SYS_close_range, fd + 1, ~0u, 0);
}

// Signals the process group of a program that we were told of. Without a kernel that
// signals a group by descriptor, its id is signalled, while the program (the group's leader,
// for good: it is a session leader) still exists, alive or not yet reaped.
void KillGroup(const Told& t) {
  long r = g_noGroupSignal ? -EINVAL : Sys(SYS_pidfd_send_signal, t.fd, SIGKILL, 0, PIDFD_SIGNAL_PROCESS_GROUP);
  if (r != -EINVAL) return;
  if (Sys(SYS_pidfd_send_signal, t.fd, 0, 0, 0) == 0) Sys(SYS_kill, -t.pid, SIGKILL);
}

// Whether the group of a program we were told of may still hold a process.
bool GroupMayLive(const Told& t) {
  long r = g_noGroupSignal ? -EINVAL : Sys(SYS_pidfd_send_signal, t.fd, 0, 0, PIDFD_SIGNAL_PROCESS_GROUP);
  if (r == -EINVAL) r = Sys(SYS_pidfd_send_signal, t.fd, 0, 0, 0);
  return r != -ESRCH;
}

int KeeperMain(void* p) {
  const int sock = static_cast<const KeeperStart*>(p)->sock;
  // Our copies of the starter's descriptors go first: until then we hold its pipes open too
  // (for a moment: nothing waits on their end that soon).
  KeepOnlyDescriptor(sock);
  Sys(SYS_setpgid, 0, 0);
  // As many programs as we may hold descriptors.
  struct rlimit64 lim {};
  if (Sys(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, reinterpret_cast<long>(&lim)) == 0) {
    lim.rlim_cur = lim.rlim_max;
    Sys(SYS_prlimit64, 0, RLIMIT_NOFILE, reinterpret_cast<long>(&lim), 0);
  }
  Told* told = nullptr;
  long cap = 0, n = 0;
  for (;;) {
    Announcement a{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{&a, sizeof a};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    long got = Sys(SYS_recvmsg, sock, reinterpret_cast<long>(&mh), MSG_CMSG_CLOEXEC);
    if (got == -EINTR) continue;
    if (got <= 0) break;  // end of data: we are gone
    int fd = -1;
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    bool whole = got == static_cast<long>(sizeof a) && (mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (fd < 0 || !whole || a.secret != g_secret || a.pid <= 1) {
      if (fd >= 0) Sys(SYS_close, fd);
      continue;
    }
    if (n == cap) {  // first the programs whose groups are gone, then more room
      long kept = 0;
      for (long i = 0; i < n; ++i) {
        if (GroupMayLive(told[i])) {
          told[kept++] = told[i];
        } else {
          Sys(SYS_close, told[i].fd);
        }
      }
      n = kept;
    }
    if (n == cap) {
      long more = cap == 0 ? 512 : cap * 2;
      long bytes = more * static_cast<long>(sizeof(Told));
      long at = cap == 0 ? Sys(SYS_mmap, 0, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1)
                         : Sys(SYS_mremap, reinterpret_cast<long>(told), cap * static_cast<long>(sizeof(Told)),
                               bytes, MREMAP_MAYMOVE);
      if (at < 0 && at > -4096) {  // no memory: this one goes unwatched
        Sys(SYS_close, fd);
        continue;
      }
      told = reinterpret_cast<Told*>(at);
      cap = more;
    }
    told[n++] = Told{fd, a.pid};
  }
  for (long i = 0; i < n; ++i) KillGroup(told[i]);
  Sys(SYS_exit_group, 0);
  return 0;
}

// A secret that a forged message cannot hold: from the system's random source, else from the
// clock and our own addresses.
uint64_t MakeSecret() {
  uint64_t s = 0;
  if (getrandom(&s, sizeof s, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof s) && s != 0) return s;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  s = static_cast<uint64_t>(t.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(t.tv_sec) ^
      reinterpret_cast<uintptr_t>(&s) ^ (static_cast<uint64_t>(getpid()) << 32);
  return s != 0 ? s : 1;
}

// Starts the keeper; 0 or the error. Returns at once: the keeper lets go of its copies of our
// descriptors as soon as it runs.
uint16_t StartKeeper() {
  // The probe tells whether the keeper can close its copies in two calls that cannot fail
  // (the kernel has close_range): a descriptor number this high is never open.
  if (syscall(SYS_close_range, ~0u - 1, ~0u - 1, 0u) != 0) return plat::LastError();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return plat::LastError();
  g_secret = MakeSecret();
  g_noGroupSignal = FAULT_SWITCH("KeeperGroupSignal");
  g_start.sock = sv[1];
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid;
  // No exit signal at its end (it never replaces itself, so none is given it later): only a
  // wait for its own id, with __WALL, sees it; the reaper of orphans never does.
  if (!plat::kSanitizedMemory) {
    pid = clone(KeeperMain, g_keeperStack + sizeof g_keeperStack, CLONE_VM, &g_start);
  } else {
    pid = fork();
    if (pid == 0) KeeperMain(&g_start);
  }
  int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    return PlatErrorFromErrno(err);
  }
  g_keeperPid = pid;
  g_keeperSock = sv[0];
  return 0;
}

}  // namespace

namespace plat {

// Reaps the keeper, which has been sent SIGKILL, and lets go of its socket. Under g_startLock.
static void ReapKeeper() {
  siginfo_t info{};
  Retry([&] { return waitid(P_PID, static_cast<id_t>(g_keeperPid), &info, WEXITED | __WALL); });
  g_keeperPid = 0;
  g_keeperRetired = false;
  close(g_keeperSock);
  g_keeperSock = -1;
}

uint16_t StartKeeperOnce() {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_keeperRetired) ReapKeeper();  // a new session after every earlier one was gone
  if (g_keeperSock >= 0 || getpid() == 1) return 0;
  return StartKeeper();
}

void KeeperRetireIf(bool (*allGone)()) {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_keeperPid <= 0 || g_keeperRetired || !allGone()) return;
  kill(g_keeperPid, SIGKILL);  // our child, not yet reaped: its id is still its own
  g_keeperRetired = true;
}

CHILD_SIDE void KeeperAnnounce() {
  // Between clone and exec in a new program's process: async-signal-safe, nothing else.
  if (g_keeperSock < 0) return;
  Announcement a{g_secret, static_cast<int32_t>(RawSyscall(SYS_getpid, 0, 0, 0, 0, 0, 0)), 0};
  long fd = RawSyscall(SYS_pidfd_open, a.pid, 0, 0, 0, 0, 0);
  if (fd < 0) return;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{&a, sizeof a};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&mh);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  *reinterpret_cast<int*>(CMSG_DATA(c)) = static_cast<int>(fd);
  RawSyscall(SYS_sendmsg, g_keeperSock, reinterpret_cast<long>(&mh), MSG_NOSIGNAL, 0, 0, 0);
  RawSyscall(SYS_close, fd, 0, 0, 0, 0, 0);
}

void KeeperDismiss() {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_keeperPid <= 0) return;
  // Our child, not yet reaped: its id is still its own.
  if (!g_keeperRetired) kill(g_keeperPid, SIGKILL);
  ReapKeeper();
}

}  // namespace plat
