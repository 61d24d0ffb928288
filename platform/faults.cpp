// faults.cpp - the fault injection of the test build (see faults.h); nothing elsewhere.
#include "platform/faults.h"

#ifdef KESTRAVO_FAULTS
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

char g_service[64];
long g_nth = 0;
bool g_persistent = false;  // "N+": every call from the Nth on fails
uint16_t g_code = 0;
std::atomic<long> g_calls{0};
std::atomic<bool> g_reached{false};
std::once_flag g_once;

// KESTRAVO_FAULT_REPORT names a file that tells whether the planted fault was reached: it
// says "unreached" from the first look at the setting, "reached" once the fault has
// struck. A walk over a service's calls raises N until the fault is no longer reached.
const char* g_report = nullptr;

// Bare system calls: a relay that strikes the fault has a descriptor table of its own, where
// the number this open takes may be in use in ours; the race detector, which counts one table
// for the process, would take that for a race.
void Report(const char* text) {
  if (g_report == nullptr) return;
  long fd = syscall(SYS_openat, AT_FDCWD, g_report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, std::strlen(text));
  syscall(SYS_close, fd);
}

void ReadSetting() {
  const char* s = std::getenv("KESTRAVO_FAULT");
  if (s == nullptr) return;
  g_report = std::getenv("KESTRAVO_FAULT_REPORT");
  Report("unreached\n");
  const char* colon = std::strchr(s, ':');
  if (colon == nullptr || static_cast<size_t>(colon - s) >= sizeof g_service) return;
  std::memcpy(g_service, s, static_cast<size_t>(colon - s));
  char* end = nullptr;
  g_nth = std::strtol(colon + 1, &end, 10);
  if (end != nullptr && *end == '+') {
    g_persistent = true;
    ++end;
  }
  if (end != nullptr && *end == ':') g_code = static_cast<uint16_t>(std::strtol(end + 1, nullptr, 10));
}

}  // namespace

namespace plat {

bool FaultHit(const char* service, uint16_t* code) {
  std::call_once(g_once, ReadSetting);
  if (g_nth <= 0 || std::strcmp(service, g_service) != 0) return false;
  long call = g_calls.fetch_add(1) + 1;
  if (call < g_nth || (call > g_nth && !g_persistent)) return false;
  if (!g_reached.exchange(true)) Report("reached\n");
  *code = g_code;
  return true;
}

}  // namespace plat

#endif
