// Threads, RAM semaphores and the asynchronous transfer.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/faults.h"
#include "platform/internal.h"
#include "platform/session/session.h"

namespace {

struct ThreadStart {
  void (*fn)(uint16_t, uint16_t);
  uint16_t a, b;
  uint16_t tid;
};

// The kernel's id of each of our threads, by thread id, for PlatThreadWaiting.
constexpr unsigned kTidSlots = 1024;
std::atomic<int> g_kernelTid[kTidSlots];

void RecordKernelTid(uint16_t tid) {
  g_kernelTid[tid % kTidSlots].store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_release);
}

// A thread with a descriptor table of its own: the creator waits on ready until the table
// holds just the handles to keep (and the standard ones and the terminal).
struct OwnTableStart {
  ThreadStart start;
  const uint16_t* keep;
  int count;
  volatile uint32_t ready;
  bool own;
};

constexpr int kMaxKept = 7;  // given handles above 2 that a thread's own table keeps

// Closes, in this thread's own table, every descriptor but the standard ones, the terminal
// and the handles to keep: the gaps between them, and everything above the last one.
void KeepOnly(const OwnTableStart& o, int tty) {
  unsigned kept[kMaxKept + 1];
  int n = 0;
  for (int i = 0; i < o.count && n < kMaxKept; ++i)
    if (o.keep[i] > 2) kept[n++] = o.keep[i];
  if (tty > 2) kept[n++] = static_cast<unsigned>(tty);
  // At most eight: an insertion sort (std::sort here makes g++ 13 see its path for long
  // ranges and warn of reads beyond the array).
  for (int i = 1; i < n; ++i) {
    unsigned v = kept[i];
    int j = i;
    for (; j > 0 && kept[j - 1] > v; --j) kept[j] = kept[j - 1];
    kept[j] = v;
  }
  unsigned from = 3;
  for (int i = 0; i <= n; ++i) {
    unsigned to = i < n ? kept[i] : ~0u;  // exclusive
    if (to > from && syscall(SYS_close_range, from, to == ~0u ? ~0u : to - 1, 0) != 0) {
      unsigned last = to == ~0u ? 4096 : to;  // kernels before 5.9
      for (unsigned fd = from; fd < last; ++fd) close(static_cast<int>(fd));
    }
    if (i < n) from = kept[i] + 1;
  }
}

// A thread ends itself (DosExit with action 0) by jumping back here and returning:
// pthread_exit would unwind the stack, which in a static program first sorts the unwind
// tables of the whole program, a cost of its own on every thread end.
thread_local jmp_buf* t_threadBase = nullptr;

void* RunRoutine(const ThreadStart& start) {
  jmp_buf base;
  if (setjmp(base) == 0) {
    t_threadBase = &base;
    start.fn(start.a, start.b);
  }
  t_threadBase = nullptr;
  return nullptr;
}

void* ThreadMain(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  RecordKernelTid(start.tid);
  return RunRoutine(start);
}

std::atomic<uint16_t> g_nextTid{2};  // thread 1 is the main thread

long Futex(volatile uint32_t* addr, int op, uint32_t val, const timespec* timeout) {
  return syscall(SYS_futex, const_cast<uint32_t*>(addr), op, val, timeout, nullptr, 0);
}

uint32_t Load(volatile uint32_t* sem) {
  return __atomic_load_n(const_cast<uint32_t*>(sem), __ATOMIC_ACQUIRE);
}

// Waiters on several semaphores at once sleep on one word that every clear counts up, while
// there are such waiters.
std::atomic<uint32_t> g_anyClears{0};
std::atomic<int> g_anyWaiters{0};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

volatile uint32_t* AnyWord() { return reinterpret_cast<volatile uint32_t*>(&g_anyClears); }

// The end of a wait of timeoutMs (-1: none) from now.
timespec Deadline(int32_t timeoutMs) {
  timespec deadline{};
  if (timeoutMs < 0) return deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// The time left until the deadline; false when it has passed (never without a timeout).
bool Left(const timespec& deadline, int32_t timeoutMs, timespec* left) {
  if (timeoutMs < 0) return true;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
  if (ns <= 0) return false;
  left->tv_sec = static_cast<time_t>(ns / 1000000000LL);
  left->tv_nsec = static_cast<long>(ns % 1000000000LL);
  return true;
}

struct AsyncRead {
  uint16_t hf;
  volatile uint32_t* sem;
  uint16_t* err;
  void* buf;
  uint16_t cb;
  uint16_t* transferred;
};

void* OwnTableMain(void* p) {
  auto* o = static_cast<OwnTableStart*>(p);
  ThreadStart start = o->start;
  RecordKernelTid(start.tid);
  int tty = plat::TtyFd();
  o->own = unshare(CLONE_FILES) == 0;
  if (o->own) {
    KeepOnly(*o, tty);
    plat::SigKeepHandlersOff();  // they signal by descriptors that this table does not hold
  }
  DosSemClear(&o->ready);  // from here on o is gone: the creator has returned
  return RunRoutine(start);
}

void* AsyncMain(void* p) {
  AsyncRead job = *static_cast<AsyncRead*>(p);
  delete static_cast<AsyncRead*>(p);
  uint16_t got = 0;
  uint16_t rc = DosRead(job.hf, job.buf, job.cb, &got);
  *job.transferred = rc == 0 ? got : 0;
  *job.err = rc;
  DosSemClear(job.sem);
  return nullptr;
}

}  // namespace

namespace plat {

uint16_t StartDetached(void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int r = pthread_create(&t, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  return PlatErrorFromErrno(r);  // a thread limit (EAGAIN) is 8, as for a process
}

void EndThread() {
  if (t_threadBase != nullptr) std::longjmp(*t_threadBase, 1);
  pthread_exit(nullptr);
}

}  // namespace plat

uint16_t DosCreateThread(void (*fn)(uint16_t, uint16_t), uint16_t* tid, void* stack) {
  // The thread runs on a stack that the system sizes (a few KiB are too little for Linux);
  // the caller's block still carries the two argument words.
  auto* start = new (std::nothrow) ThreadStart{fn, 0, 0, g_nextTid.fetch_add(1)};
  if (start == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  uint16_t id = start->tid;
  std::memcpy(&start->a, static_cast<const char*>(stack), 2);
  std::memcpy(&start->b, static_cast<const char*>(stack) + 2, 2);
  uint16_t rc = plat::StartDetached(ThreadMain, start);
  if (rc != 0) {
    delete start;
    return rc;
  }
  *tid = id;
  return 0;
}

uint16_t PlatCreateThreadWithHandles(void (*fn)(uint16_t, uint16_t), uint16_t* tid, void* stack,
                                     const uint16_t* handles, int count, bool* ownTable) {
  FAULT_POINT("PlatCreateThreadWithHandles");
  OwnTableStart o{};
  o.start.fn = fn;
  o.start.tid = g_nextTid.fetch_add(1);
  std::memcpy(&o.start.a, static_cast<const char*>(stack), 2);
  std::memcpy(&o.start.b, static_cast<const char*>(stack) + 2, 2);
  o.keep = handles;
  o.count = count;
  DosSemSet(&o.ready);
  uint16_t rc = plat::StartDetached(OwnTableMain, &o);
  if (rc != 0) return rc;
  DosSemWait(&o.ready, -1);
  *ownTable = o.own;
  *tid = o.start.tid;
  return 0;
}

uint16_t PlatThreadWaiting(uint16_t tid, bool* waiting) {
  int ktid = g_kernelTid[tid % kTidSlots].load(std::memory_order_acquire);
  if (ktid <= 0) return ERROR_INVALID_PARAMETER;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", ktid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return plat::LastError();
  char buf[512];
  ssize_t n = plat::Retry([&] { return read(fd, buf, sizeof buf - 1); });
  close(fd);
  if (n <= 0) return ERROR_GEN_FAILURE;
  buf[n] = '\0';
  const char* paren = std::strrchr(buf, ')');  // the name may hold blanks and parentheses
  if (paren == nullptr || paren[1] != ' ') return ERROR_GEN_FAILURE;
  *waiting = paren[2] == 'S';
  return 0;
}

uint16_t DosSemSet(volatile uint32_t* sem) {
  __atomic_store_n(const_cast<uint32_t*>(sem), 1u, __ATOMIC_RELEASE);
  return 0;
}

uint16_t DosSemClear(volatile uint32_t* sem) {
  // Sequentially consistent with the waiter count below: a waiter on several semaphores
  // that counted itself in after this store sees the semaphore clear.
  __atomic_store_n(const_cast<uint32_t*>(sem), 0u, __ATOMIC_SEQ_CST);
  Futex(sem, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr);
  if (g_anyWaiters.load() > 0) {
    g_anyClears.fetch_add(1);
    Futex(AnyWord(), FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr);
  }
  return 0;
}

uint16_t DosSemWait(volatile uint32_t* sem, int32_t timeoutMs) {
  timespec deadline = Deadline(timeoutMs);
  for (;;) {
    uint32_t v = Load(sem);
    if (v == 0) return 0;
    timespec left{};
    if (!Left(deadline, timeoutMs, &left)) return ERROR_SEM_TIMEOUT;
    Futex(sem, FUTEX_WAIT_PRIVATE, v, timeoutMs >= 0 ? &left : nullptr);
  }
}

uint16_t PlatSemWaitAny(volatile uint32_t* const* sems, uint16_t count, int32_t timeoutMs,
                        uint16_t* index) {
  timespec deadline = Deadline(timeoutMs);
  g_anyWaiters.fetch_add(1);
  uint16_t rc = ERROR_SEM_TIMEOUT;
  for (;;) {
    uint32_t clears = g_anyClears.load();
    uint16_t i = 0;
    while (i < count && __atomic_load_n(const_cast<uint32_t*>(sems[i]), __ATOMIC_SEQ_CST) != 0) ++i;
    if (i < count) {
      *index = i;
      rc = 0;
      break;
    }
    timespec left{};
    if (!Left(deadline, timeoutMs, &left)) break;
    Futex(AnyWord(), FUTEX_WAIT_PRIVATE, clears, timeoutMs >= 0 ? &left : nullptr);
  }
  g_anyWaiters.fetch_sub(1);
  return rc;
}

uint16_t DosCall150(uint16_t hf, volatile uint32_t* sem, uint16_t* errorCode, void* buf,
                    uint16_t cb, uint16_t* transferred) {
  auto* job = new (std::nothrow) AsyncRead{hf, sem, errorCode, buf, cb, transferred};
  if (job == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  DosSemSet(sem);
  uint16_t rc = plat::StartDetached(AsyncMain, job);
  if (rc != 0) {
    delete job;
    DosSemClear(sem);
  }
  return rc;
}

uint16_t PlatBatchThread() {
  sched_param none{};
  int r = pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
  return PlatErrorFromErrno(r);
}
