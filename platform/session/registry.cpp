// The registry of the related sessions' process groups: which groups may be signalled, by
// what, and until when. The signal passing, the session manager's end and the keeper all go
// through it; it calls nothing of theirs.
//
// A group stays here after its leader's end, so that a signal still reaches what the child
// left running in it. It is signalled by a descriptor of its leader (pidfd), which names that
// group and never one that another process forms later under the same id; its leader may then
// be reaped at its end. A kernel that cannot signal a group by descriptor (before 6.9) has the
// group's id signalled, and the leader is not reaped while the group is here, so that its id
// cannot be taken by a process of somebody else's. A new session takes a free slot, else the
// slot of a group that has ended (which is then given up, and its leader reaped). -1 marks a
// slot reserved for a start.
//
// The keeper (keeper.cpp), which shares our memory and our descriptors, reads this table after
// our death: the leader's descriptor, which the kernel puts here at the leader's start, and,
// once the leader runs in its own session (set by the leader itself before its exec), its id.
// A descriptor leaves a slot (-1) before it is closed.
//
// A handler that signals groups counts itself in while it does (GrpSignalAll); a group leaves
// the table, its descriptor closed, only once no handler can still be signalling it.
// Everything that a handler calls here is async-signal-safe.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/faults.h"
#include "platform/internal.h"
#include "platform/session/session.h"

namespace {

struct Group {
  std::atomic<int> pgid{0};
  std::atomic<int> pidfd{-1};  // of its leader, -1 when there is none
  std::atomic<int> leader{0};  // its id once it leads a session of its own: the keeper acts
  std::atomic<bool> ended{false};
  std::atomic<bool> reaped{false};
};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the kernel writes a descriptor into a slot");
Group g_groups[plat::kMaxRelated];

// Whether the kernel signals a process group by a descriptor of its leader, asked once.
std::atomic<bool> g_byDescriptor{false};
pthread_once_t g_probeOnce = PTHREAD_ONCE_INIT;

// Handlers that may be signalling groups right now; a group is given up only once none is.
std::atomic<int> g_passing{0};
// Set at our end: no group is signalled any more.
std::atomic<bool> g_closed{false};

// Whether the kernel can, from a signal 0 by a descriptor of ours to the group that we lead:
// none (not a leader) or ours answers it; a kernel without it refuses the request.
// (The test build, with the fault "GroupSignalById", acts as on a kernel that cannot.)
void ProbeGroupSignal() {
  if (FAULT_SWITCH("GroupSignalById")) return;
  int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (self < 0) return;
  long r = syscall(SYS_pidfd_send_signal, self, 0, nullptr, PIDFD_SIGNAL_PROCESS_GROUP);
  g_byDescriptor.store(r == 0 || errno == ESRCH || errno == EPERM);
  close(self);
}

void SignalGroup(Group& g, int pgid, int sig) {
  if (g_byDescriptor.load()) {
    int fd = g.pidfd.load();
    if (fd >= 0) syscall(SYS_pidfd_send_signal, fd, sig, nullptr, PIDFD_SIGNAL_PROCESS_GROUP);
  } else if (!g.reaped.load()) {
    kill(-pgid, sig);
  }
}

// A slot's descriptor goes: out of the slot first, then closed.
void DropDescriptor(Group& g) {
  g.leader.store(0);
  int fd = g.pidfd.exchange(-1);
  if (fd >= 0) close(fd);
}

// Waits until no handler can still be signalling a group that was just taken out.
void AwaitPassing() {
  while (g_passing.load() != 0) sched_yield();
}

}  // namespace

namespace plat {

bool GrpByDescriptor() {
  pthread_once(&g_probeOnce, ProbeGroupSignal);
  return g_byDescriptor.load();
}

uint16_t GrpReserve(int* slot, int* retired) {
  GrpByDescriptor();  // known before the first group is
  *retired = 0;
  for (int i = 0; i < kMaxRelated; ++i) {
    int expect = 0;
    if (g_groups[i].pgid.compare_exchange_strong(expect, -1)) {
      *slot = i;
      return 0;
    }
  }
  for (int i = 0; i < kMaxRelated; ++i) {
    Group& g = g_groups[i];
    int expect = g.pgid.load();
    if (expect > 0 && g.ended.load() && g.pgid.compare_exchange_strong(expect, -1)) {
      AwaitPassing();  // from here on nobody signals its group: its leader may go
      DropDescriptor(g);
      *slot = i;
      *retired = g.reaped.load() ? 0 : expect;
      return 0;
    }
  }
  return ERROR_NOT_ENOUGH_MEMORY;  // every slot holds a session that still runs
}

int* GrpDescriptorAt(int slot) { return reinterpret_cast<int*>(&g_groups[slot].pidfd); }

CHILD_SIDE void GrpLeaderReady(int slot, int pid) {
  __atomic_store_n(reinterpret_cast<int*>(&g_groups[slot].leader), pid, __ATOMIC_RELEASE);
}

void GrpStarted(int slot, int pgid) {
  g_groups[slot].ended.store(false);
  g_groups[slot].reaped.store(false);
  g_groups[slot].pgid.store(pgid);
}

void GrpUnreserve(int slot) {
  DropDescriptor(g_groups[slot]);
  g_groups[slot].pgid.store(0);
}

CHILD_SIDE int GrpForKeeper(int* pidfds, int* leaders, int max) {
  // Bare loads: we are gone, and nothing changes the table any more.
  int n = 0;
  for (int i = 0; i < kMaxRelated && n < max; ++i) {
    int fd = *reinterpret_cast<volatile int*>(&g_groups[i].pidfd);
    int leader = *reinterpret_cast<volatile int*>(&g_groups[i].leader);
    if (fd < 0 || leader <= 1) continue;
    pidfds[n] = fd;
    leaders[n] = leader;
    ++n;
  }
  return n;
}

void GrpRemove(int pgid) {
  for (Group& g : g_groups) {
    int expect = pgid;
    if (g.pgid.compare_exchange_strong(expect, 0)) {
      AwaitPassing();
      DropDescriptor(g);
    }
  }
}

void GrpEnded(int pgid) {
  for (Group& g : g_groups)
    if (g.pgid.load() == pgid) g.ended.store(true);
}

void GrpReaped(int pgid) {
  for (Group& g : g_groups)
    if (g.pgid.load() == pgid) g.reaped.store(true);
}

bool GrpAny() {
  for (Group& g : g_groups)
    if (g.pgid.load() > 0) return true;
  return false;
}

void GrpSignalAll(int sig) {
  g_passing.fetch_add(1);
  if (!g_closed.load()) {
    for (Group& g : g_groups) {
      int pgid = g.pgid.load();
      if (pgid > 0) SignalGroup(g, pgid, sig);
    }
  }
  g_passing.fetch_sub(1);
}

bool GrpAllGone() {
  if (!g_byDescriptor.load()) return false;
  bool gone = true;
  g_passing.fetch_add(1);  // a slot given up meanwhile keeps its descriptor until we are done
  for (Group& g : g_groups) {
    int pgid = g.pgid.load();
    if (pgid == 0) continue;
    int fd = g.pidfd.load();
    // Reserved for a start, running, or a member left: a signal 0 to the group finds one.
    if (pgid < 0 || !g.ended.load() || !g.reaped.load() || fd < 0 ||
        syscall(SYS_pidfd_send_signal, fd, 0, nullptr, PIDFD_SIGNAL_PROCESS_GROUP) == 0 || errno != ESRCH) {
      gone = false;
      break;
    }
  }
  g_passing.fetch_sub(1);
  return gone;
}

int GrpClose(bool kill, int* pgids, bool* unreaped, bool* ended, int max) {
  g_closed.store(true);
  AwaitPassing();
  int n = 0;
  for (Group& g : g_groups) {
    int pgid = g.pgid.load();
    if (pgid <= 0) continue;
    if (kill) SignalGroup(g, pgid, SIGKILL);
    g.pgid.store(0);
    DropDescriptor(g);
    if (n < max) {
      pgids[n] = pgid;
      unreaped[n] = !g.reaped.load();
      ended[n] = g.ended.load();
      ++n;
    }
  }
  return n;
}

}  // namespace plat
