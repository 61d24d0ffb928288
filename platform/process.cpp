// Process and time: the end of a thread or of the process, sleep, the date and time, and the
// location of a code address.
#include <time.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/session/session.h"

extern "C" char __executable_start;  // start of the program's code (set by the linker)

#ifdef KESTRAVO_FUZZ_HOOKS
void (*PlatFuzzProcessExit)(uint16_t code) = nullptr;
#endif

void DosExit(uint16_t action, uint16_t code) {
  if (action == EXIT_THREAD) plat::EndThread();
#ifdef KESTRAVO_FUZZ_HOOKS
  if (PlatFuzzProcessExit != nullptr) PlatFuzzProcessExit(static_cast<uint16_t>(code & 0xFF));
#endif
  plat::SesEnd(code);  // the related sessions' end, and ours by a signal where one is due
  _exit(code & 0xFF);
}

uint16_t DosSleep(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted sleep goes on for the time that is left.
  if (plat::Retry([&] { return nanosleep(&ts, &ts); }) != 0) return plat::LastError();
  return 0;
}

uint16_t DosGetDateTime(DATETIME* dt) {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return plat::LastError();
  tm t;
  if (localtime_r(&ts.tv_sec, &t) == nullptr) return plat::LastError();
  dt->hours = static_cast<uint8_t>(t.tm_hour);
  dt->minutes = static_cast<uint8_t>(t.tm_min);
  dt->seconds = static_cast<uint8_t>(t.tm_sec);
  dt->hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000L);
  dt->day = static_cast<uint8_t>(t.tm_mday);
  dt->month = static_cast<uint8_t>(t.tm_mon + 1);
  dt->year = static_cast<uint16_t>(t.tm_year + 1900);
  dt->timezone = static_cast<int16_t>(-t.tm_gmtoff / 60);
  dt->weekday = static_cast<uint8_t>(t.tm_wday);
  return 0;
}

uint64_t PlatMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t PlatCodeOffset(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<const char*>(address) - &__executable_start);
}
