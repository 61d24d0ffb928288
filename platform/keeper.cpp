// The keeper: nothing of a related session outlives our process, however it ends, unless it
// ends normally.
//
// Something other than our process has to notice its end, since SIGKILL leaves it no last
// word. The keeper is a small process of ours that holds the read end of a pipe whose only
// write end we hold. Each related session's program, just before it replaces itself with
// the program's image, writes its process id (its process group's id) into that pipe; our
// normal end writes a 0. When the pipe reaches its end of data without the 0 (we are gone,
// however), the keeper kills every group it was told of, then ends; after the 0 it ends at
// once and leaves them as they are.
//
// The keeper shares our memory instead of copying our page tables (it never replaces itself
// with another program and touches nothing of ours but its own stack), runs with every
// signal blocked, in a process group of its own (a signal to our whole process group does
// not reach it; a group, not a session: a new session costs a scheduling group of its own,
// about a tenth of our start-up), and keeps no descriptor but its pipe. Until the end of data it makes only
// system calls that cannot fail: a C library wrapper that fails writes errno through the
// thread pointer of the thread that made the keeper, and that memory is ours. Only after
// the end of data, when we are gone, may a call fail. The sanitizer builds, whose runtimes
// keep their state in our memory, start it as a copy of us instead.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "platform/internal.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kShareMemory = false;
#else
constexpr bool kShareMemory = true;
#endif

// The groups a keeper remembers; more are not asked for (the table of related sessions
// holds 64).
constexpr int kMaxGroups = 64;
constexpr int32_t kNormalEnd = 0;

int g_keeperWrite = -1;  // our end of the keeper's pipe, close-on-exec
std::mutex g_startLock;

// The keeper's own stack, in our memory: nothing of ours uses it.
alignas(64) char g_keeperStack[16 * 1024];

struct KeeperStart {
  int readEnd;
};
// In static memory: the keeper reads it when it first runs, which may be after the starter
// has returned (nobody waits for the keeper to be under way).
KeeperStart g_start;

// Keeps only fd in the calling process's own descriptor table.
void KeepOnlyDescriptor(int fd) {
  if (fd > 0) syscall(SYS_close_range, 0u, static_cast<unsigned>(fd - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(fd + 1), ~0u, 0u);
}

int KeeperMain(void* p) {
  const int fd = static_cast<const KeeperStart*>(p)->readEnd;
  // Our copies of the starter's descriptors go first: until then we hold its pipes open too
  // (for a moment: nothing waits on their end that soon).
  KeepOnlyDescriptor(fd);
  syscall(SYS_setpgid, 0, 0);
  int32_t groups[kMaxGroups];
  int n = 0;
  for (;;) {
    int32_t word = 0;
    long got = syscall(SYS_read, fd, &word, sizeof word);
    if (got != static_cast<long>(sizeof word)) break;  // end of data: we are gone
    if (word == kNormalEnd) syscall(SYS_exit_group, 0);
    if (n < kMaxGroups) groups[n++] = word;
  }
  for (int i = 0; i < n; ++i) syscall(SYS_kill, -groups[i], SIGKILL);
  syscall(SYS_exit_group, 0);
  return 0;
}

// Starts the keeper; 0 or the error. Returns at once: the keeper lets go of its copies of our
// descriptors as soon as it runs, and the end of data it waits for comes only once they and
// ours are all closed.
uint16_t StartKeeper() {
  // The probe tells whether the keeper can close its copies in two calls that cannot fail
  // (the kernel has close_range): a descriptor number this high is never open.
  if (syscall(SYS_close_range, ~0u - 1, ~0u - 1, 0u) != 0) return plat::LastError();
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return plat::LastError();
  g_start.readEnd = pipeFds[0];
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid;
  if (kShareMemory) {
    pid = clone(KeeperMain, g_keeperStack + sizeof g_keeperStack, CLONE_VM | SIGCHLD, &g_start);
  } else {
    pid = fork();
    if (pid == 0) KeeperMain(&g_start);
  }
  int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(pipeFds[0]);
  if (pid < 0) {
    close(pipeFds[1]);
    return PlatErrorFromErrno(err);
  }
  g_keeperWrite = pipeFds[1];
  return 0;
}

}  // namespace

namespace plat {

uint16_t KeeperReady() {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_keeperWrite >= 0) return 0;
  return StartKeeper();
}

void KeeperAnnounce() {
  // Between clone and exec in a new program's process: async-signal-safe, nothing else.
  if (g_keeperWrite < 0) return;
  int32_t self = static_cast<int32_t>(syscall(SYS_getpid));
  ssize_t w = write(g_keeperWrite, &self, sizeof self);
  (void)w;
}

}  // namespace plat

void PlatLeaveSessions() {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_keeperWrite < 0) return;
  int32_t word = kNormalEnd;
  plat::Retry([&] { return write(g_keeperWrite, &word, sizeof word); });
}
