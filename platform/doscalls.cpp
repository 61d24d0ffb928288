// Kernel services: handles, pipes, process end, sleep, environment and information segments.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/faults.h"
#include "platform/internal.h"

// Turns OS/2-style handle, process, time, environment and information-segment calls into Linux
// system calls, with errno mapped to a system error number on failure. A setup routine runs at
// load time and leaves behind the argument copy that the environment segment is later built from,
// as well as an ignored SIGPIPE that lets broken-pipe writes return an error. The information and
// environment segments are each built once, on first request, and their selectors stay in globals
// where 0 means there is no segment. Reads, writes and sleeps carry on after a signal interrupts
// them.
extern char** environ;
extern "C" char __executable_start;  // start of the program's code (set by the linker)

namespace {

int g_argc = 0;
char** g_argv = nullptr;

// Runs when the program is loaded, before any module: a standard handle that is closed gets
// /dev/null, so that no pipe or file of ours takes its number by accident; writes to a
// broken pipe come back as 109 instead of ending the process.
void LoadTimeSetup(int argc, char** argv, char**) {
  // A copy of the pointers: a program may rearrange its argv (option parsers do).
  g_argv = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  // If the copy cannot be allocated, g_argc stays 0 and MakeEnvSeg uses an empty program name and
  // no arguments.
  if (g_argv != nullptr) {
    for (int i = 0; i < argc; ++i) g_argv[i] = argv[i];
    g_argc = argc;
  }
  // Ascending order matters: open takes the lowest free number, so with the lower handles already
  // filled it normally returns fd itself and dup2 is not needed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int n = open("/dev/null", O_RDWR);
      if (n >= 0 && n != fd) {
        dup2(n, fd);
        close(n);
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

// The loader calls .init_array entries with argc, argv and the environment; "used" keeps the
// pointer although no code refers to it.
__attribute__((section(".init_array"), used)) void (*const g_loadTimeSetup)(int, char**, char**) =
    LoadTimeSetup;

// Reads errno, so it must be called before anything else can change it.
uint16_t Fail() { return PlatErrorFromErrno(errno); }

// ---- information segments ----
struct GlobalInfo {
  char bytes[64];
};
GlobalInfo g_global;
char g_local[16];
uint16_t g_globalSel = 0;
uint16_t g_localSel = 0;
std::once_flag g_infoOnce;

void Put16(char* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Computed in 64 bits, then cut to 32, so the counter wraps after about 49.7 days: 4294968 s gives
// 704. It is monotonic, so setting the clock does not move it.
uint32_t Milliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// The version comes from the start of the kernel release text: "6.8.0" gives major 6, strtol stops
// at the dot, and minor is 8. Both stay 0 if uname fails. The process id keeps its low 16 bits, so
// 70000 is stored as 4464.
void MakeInfoSegs() {
  utsname u;
  int major = 0, minor = 0;
  if (uname(&u) == 0) {
    char* end = nullptr;
    major = static_cast<int>(std::strtol(u.release, &end, 10));
    if (end != nullptr && *end == '.') minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  }
  g_global.bytes[21] = static_cast<char>(major);
  g_global.bytes[22] = static_cast<char>(minor);
  g_global.bytes[26] = static_cast<char>(PLAT_HUGE_SHIFT);
  Put32(g_global.bytes + 4, Milliseconds());
  Put16(g_local, static_cast<uint16_t>(getpid()));
  g_globalSel = plat::SegNew(&g_global, sizeof g_global, false);
  g_localSel = plat::SegNew(g_local, sizeof g_local, false);
}

// ---- environment segment ----
uint16_t g_envSel = 0;
uint16_t g_cmdOffset = 0;
std::once_flag g_envOnce;

// Lays out the environment strings, an empty string that closes them, the program path, the
// program name and the argument text. An early return leaves g_envSel at 0, and since call_once
// does not run this again, each later DosGetEnv reports the failure too.
void MakeEnvSeg() {
  constexpr size_t kMax = 65536;
  char* seg = static_cast<char*>(std::calloc(kMax, 1));
  if (seg == nullptr) return;
  char path[4096];
  // readlink writes no zero byte, hence the byte held back; on failure the path becomes empty.
  ssize_t pl = readlink("/proc/self/exe", path, sizeof path - 1);
  path[pl > 0 ? pl : 0] = '\0';
  const char* name = g_argc > 0 && g_argv[0] != nullptr ? g_argv[0] : "";
  // A 13-character path and a 5-character name reserve 14 + 6 + 128 = 148 bytes, which the
  // environment loop may not use.
  size_t tail = std::strlen(path) + 1 + std::strlen(name) + 1 + 128;  // room kept for the command line
  size_t n = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    size_t len = std::strlen(*e) + 1;
    if (n + len + 1 + tail > kMax) break;  // an environment beyond one segment is cut
    std::memcpy(seg + n, *e, len);
    n += len;
  }
  seg[n++] = '\0';
  size_t len = std::strlen(path) + 1;
  std::memcpy(seg + n, path, len);
  n += len;
  g_cmdOffset = static_cast<uint16_t>(n);
  len = std::strlen(name);
  if (n + len + 2 > kMax) len = kMax - n - 2;
  std::memcpy(seg + n, name, len);
  n += len;
  seg[n++] = '\0';
  // PlatJoinArgs starts at word 1, so the name is not repeated, and it cuts the text to the room
  // left.
  PlatJoinArgs(g_argc, g_argv, seg + n, kMax - n);
  g_envSel = plat::SegNew(seg, kMax, true);
}

}  // namespace

namespace plat {

uint16_t GlobalInfoSel() { return g_globalSel; }
void RefreshGlobalInfo() {
  uint32_t now = Milliseconds();
  __atomic_store_n(reinterpret_cast<uint32_t*>(g_global.bytes + 4), now, __ATOMIC_RELAXED);
}

// Waits without a time limit. Any poll result other than EINTR returns, and the caller's repeated
// read or write then finds out the real state.
void WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace plat

// ---- handles ----

uint16_t DosRead(uint16_t hf, void* buf, uint16_t cb, uint16_t* bytesRead) {
  FAULT_POINT("DosRead");
  for (;;) {
    // A count of 0 with return code 0 is end of data; fewer bytes than asked for is also a
    // success.
    ssize_t n = syscall(SYS_read, hf, buf, cb);
    if (n >= 0) {
      *bytesRead = static_cast<uint16_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      plat::WaitReady(hf, POLLIN);
      continue;
    }
    return Fail();
  }
}

uint16_t DosWrite(uint16_t hf, const void* buf, uint16_t cb, uint16_t* bytesWritten) {
  FAULT_POINT("DosWrite");
  for (;;) {
    // May write only part of cb and still return 0, so callers must check bytesWritten and send
    // the rest themselves.
    ssize_t n = syscall(SYS_write, hf, buf, cb);
    if (n >= 0) {
      *bytesWritten = static_cast<uint16_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    // A non-blocking descriptor is waited for here, so callers see blocking behaviour either way.
    if (errno == EAGAIN) {
      plat::WaitReady(hf, POLLOUT);
      continue;
    }
    return Fail();
  }
}

uint16_t DosClose(uint16_t hf) {
  FAULT_POINT("DosClose");
  // Never retried: after EINTR the descriptor is gone on Linux.
  if (close(hf) != 0 && errno != EINTR) return Fail();
  return 0;
}

uint16_t DosDupHandle(uint16_t hf, uint16_t* newHandle) {
  FAULT_POINT("DosDupHandle");
  int fd;
  // newHandle is input as well as output: 0xFFFF asks for any free handle, another value names the
  // handle to replace, which dup2 closes first if it is open.
  if (*newHandle == 0xFFFF) {
    while ((fd = dup(hf)) < 0 && errno == EINTR) {
    }
  } else {
    // Checked first so that a closed hf fails even when both numbers are equal; in that case
    // nothing is duplicated and the inheritance flag stays as it was.
    if (fcntl(hf, F_GETFD) == -1) return Fail();
    if (hf == *newHandle) return 0;
    while ((fd = dup2(hf, *newHandle)) < 0 && errno == EINTR) {
    }
  }
  if (fd < 0) return Fail();
  // 0xFFFF is the "any handle" mark, so 0xFFFE is the highest number that can be handed out.
  if (fd > 0xFFFE) {
    close(fd);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  *newHandle = static_cast<uint16_t>(fd);
  return 0;
}

uint16_t DosMakePipe(uint16_t* readHandle, uint16_t* writeHandle, uint16_t /*size*/) {
  FAULT_POINT("DosMakePipe");
  // The size is a hint that Linux does not need: its pipes hold 64 KiB.
  int fds[2];
  // Both ends start out inheritable by started programs; DosSetFHandState with 0x0080 changes
  // that.
  if (pipe(fds) != 0) return Fail();
  *readHandle = static_cast<uint16_t>(fds[0]);
  *writeHandle = static_cast<uint16_t>(fds[1]);
  return 0;
}

uint16_t DosQFHandState(uint16_t hf, uint16_t* state) {
  FAULT_POINT("DosQFHandState");
  int fl = fcntl(hf, F_GETFL);
  if (fl == -1) return Fail();
  int fd = fcntl(hf, F_GETFD);
  if (fd == -1) return Fail();
  // The low bits give the access mode and 0x0080 means not inherited: a write-only handle with
  // close-on-exec set yields 0x0081.
  uint16_t s = 0;
  switch (fl & O_ACCMODE) {
    case O_WRONLY: s = 1; break;
    case O_RDWR: s = 2; break;
    default: s = 0; break;
  }
  if (fd & FD_CLOEXEC) s |= 0x0080;
  *state = s;
  return 0;
}

uint16_t DosSetFHandState(uint16_t hf, uint16_t state) {
  FAULT_POINT("DosSetFHandState");
  // Only the inheritance bit can change on an open descriptor; the others are ignored.
  int fd = fcntl(hf, F_GETFD);
  if (fd == -1) return Fail();
  fd = (state & 0x0080) ? (fd | FD_CLOEXEC) : (fd & ~FD_CLOEXEC);
  if (fcntl(hf, F_SETFD, fd) == -1) return Fail();
  return 0;
}

// ---- process ----

#ifdef KESTRAVO_FUZZ_HOOKS
void (*PlatFuzzProcessExit)(uint16_t code) = nullptr;
#endif

void DosExit(uint16_t action, uint16_t code) {
  if (action == 0) plat::EndThread();
#ifdef KESTRAVO_FUZZ_HOOKS
  if (PlatFuzzProcessExit != nullptr) PlatFuzzProcessExit(static_cast<uint16_t>(code & 0xFF));
#endif
  // Ends all threads at once without atexit handlers or stdio flushing. Only the low 8 bits of the
  // code survive, so 256 becomes 0.
  _exit(code & 0xFF);
}

uint16_t DosSleep(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the unslept time back into ts, so an interrupted sleep continues with the
  // remainder instead of starting over.
  while (nanosleep(&ts, &ts) != 0) {
    if (errno != EINTR) return Fail();
  }
  return 0;
}

uint16_t DosGetDateTime(DATETIME* dt) {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return Fail();
  tm t;
  if (localtime_r(&ts.tv_sec, &t) == nullptr) return Fail();
  dt->hours = static_cast<uint8_t>(t.tm_hour);
  dt->minutes = static_cast<uint8_t>(t.tm_min);
  dt->seconds = static_cast<uint8_t>(t.tm_sec);
  dt->hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000L);
  dt->day = static_cast<uint8_t>(t.tm_mday);
  dt->month = static_cast<uint8_t>(t.tm_mon + 1);
  dt->year = static_cast<uint16_t>(t.tm_year + 1900);
  // tm_gmtoff is seconds east of UTC, while this field is minutes west: 3600 becomes -60.
  dt->timezone = static_cast<int16_t>(-t.tm_gmtoff / 60);
  dt->weekday = static_cast<uint8_t>(t.tm_wday);
  return 0;
}

uint16_t DosGetInfoSeg(uint16_t* globalSel, uint16_t* localSel) {
  std::call_once(g_infoOnce, MakeInfoSegs);
  if (g_globalSel == 0 || g_localSel == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *globalSel = g_globalSel;
  *localSel = g_localSel;
  return 0;
}

uint16_t DosGetEnv(uint16_t* envSel, uint16_t* cmdOffset) {
  std::call_once(g_envOnce, MakeEnvSeg);
  if (g_envSel == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *envSel = g_envSel;
  *cmdOffset = g_cmdOffset;
  return 0;
}

uint16_t DosScanEnv(const char* name, FarPtr* value) {
  uint16_t sel, off;
  uint16_t rc = DosGetEnv(&sel, &off);
  if (rc != 0) return rc;
  const char* seg = static_cast<const char*>(PlatResolve(FarPtr{sel, 0}));
  size_t nl = std::strlen(name);
  size_t i = 0;
  // Stops at the empty string that closes the environment, so the path and command line behind it
  // are not searched.
  while (seg[i] != '\0') {
    size_t len = std::strlen(seg + i);
    // The '=' test keeps PATH from matching PATHEXT=. For HOME in a string at offset 10, the value
    // is at 10 + 4 + 1 = 15; an empty value matches too and points at its zero byte.
    if (len > nl && std::memcmp(seg + i, name, nl) == 0 && seg[i + nl] == '=') {
      *value = FarPtr{sel, static_cast<uint16_t>(i + nl + 1)};
      return 0;
    }
    i += len + 1;
  }
  return 203;  // ERROR_ENVVAR_NOT_FOUND
}

// Subtracting the image start gives the same offset for a given place in the program wherever the
// image was loaded.
uint32_t PlatCodeOffset(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<const char*>(address) - &__executable_start);
}
