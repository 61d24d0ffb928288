// The environment segment (environment strings, program path, command line) and the global
// and local information segments.
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/internal.h"

extern char** environ;

namespace {

// ---- information segments ----
struct GlobalInfo {
  alignas(uint32_t) char bytes[64];
};
GlobalInfo g_global;
char g_local[16];
uint16_t g_globalSel = 0;
uint16_t g_localSel = 0;
std::once_flag g_infoOnce;

void Put16(char* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t Milliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void MakeInfoSegs() {
  utsname u;
  int major = 0, minor = 0;
  if (uname(&u) == 0) {
    char* end = nullptr;
    major = static_cast<int>(std::strtol(u.release, &end, 10));
    if (end != nullptr && *end == '.') minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  }
  g_global.bytes[GINFO_MAJOR_VERSION] = static_cast<char>(major);
  g_global.bytes[GINFO_MINOR_VERSION] = static_cast<char>(minor);
  g_global.bytes[GINFO_HUGE_SHIFT] = static_cast<char>(PLAT_HUGE_SHIFT);
  Put32(g_global.bytes + GINFO_MILLISECONDS, Milliseconds());
  Put16(g_local + LINFO_PROCESS_ID, static_cast<uint16_t>(getpid()));
  g_globalSel = plat::SegNew(&g_global, sizeof g_global, false);
  g_localSel = plat::SegNew(g_local, sizeof g_local, false);
}

// ---- environment segment ----
uint16_t g_envSel = 0;
uint16_t g_cmdOffset = 0;
std::once_flag g_envOnce;

// The environment strings that did not fit the segment, copied in their order. DosScanEnv
// finds them all the same; the value of each gets a segment of its own once it is asked for.
struct Outside {
  char* text;    // NAME=value
  uint16_t sel;  // the value's segment, 0 until it is asked for
};
Outside* g_outside = nullptr;
size_t g_outsideCount = 0;
std::mutex g_outsideLock;

// A string of our environment that the segment does not hold, noted as the segment is laid
// out. Room for as many as the environment has is taken with the first one.
void NoteLeftOut(const char* text) {
  if (g_outside == nullptr) {
    size_t count = 0;
    for (char** e = environ; *e != nullptr; ++e) ++count;
    g_outside = static_cast<Outside*>(std::calloc(count, sizeof(Outside)));
    if (g_outside == nullptr) return;
  }
  char* copy = strdup(text);
  if (copy != nullptr) g_outside[g_outsideCount++] = Outside{copy, 0};
}

// The far address of the value of a variable that the segment does not hold.
bool ScanOutside(const char* name, FarPtr* value) {
  size_t nl = std::strlen(name);
  std::lock_guard<std::mutex> hold(g_outsideLock);
  for (size_t i = 0; i < g_outsideCount; ++i) {
    Outside& o = g_outside[i];
    if (std::strncmp(o.text, name, nl) != 0 || o.text[nl] != '=') continue;
    if (o.sel == 0) {
      char* v = o.text + nl + 1;
      size_t size = std::strlen(v) + 1;
      if (size > SEGMENT_SIZE) {  // a segment holds the first 65535 characters and the zero byte
        size = SEGMENT_SIZE;
        v[size - 1] = '\0';
      }
      o.sel = plat::SegNew(v, static_cast<uint32_t>(size), false);
      if (o.sel == 0) return false;
    }
    *value = FarPtr{o.sel, 0};
    return true;
  }
  return false;
}

void MakeEnvSeg() {
  constexpr size_t kMax = SEGMENT_SIZE;
  char* seg = static_cast<char*>(std::calloc(kMax, 1));
  if (seg == nullptr) return;
  char path[4096];
  ssize_t pl = readlink("/proc/self/exe", path, sizeof path - 1);
  path[pl > 0 ? pl : 0] = '\0';
  int argc = plat::LoadArgc();
  char** argv = plat::LoadArgv();
  const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  g_cmdOffset = plat::BuildEnvSeg(environ, path, name, argc, argv, seg, kMax, NoteLeftOut);
  g_envSel = plat::SegNew(seg, kMax, true);
}

}  // namespace

namespace plat {

// The segment holds, in this order: the environment strings, the closing empty string, the
// program's path, and at the command-line offset the program name and the argument text.
// The argument text is kept whole (it is cut only where it alone would not fit beside the
// path); the environment strings come next, each whole or not at all (one that does not
// fit is left out and the rest go on); the program name, which is only shown, gets the room
// that is left and is cut to it.
uint16_t BuildEnvSeg(const char* const* env, const char* path, const char* name, int argc,
                     const char* const* argv, char* seg, size_t cap, void (*leftOut)(const char*)) {
  constexpr size_t kNameKept = 4095;  // room held back for the name before the environment
  size_t pathLen = std::strlen(path);
  if (pathLen > cap / 4) pathLen = cap / 4;
  // Four zero bytes: the environment's closing one, and those after path, name and text.
  size_t room = cap - 4 - pathLen;
  char* args = static_cast<char*>(std::malloc(room + 1));
  if (args == nullptr) return 0;
  size_t argsLen = PlatJoinArgs(argc, argv, args, room + 1);
  room -= argsLen;
  size_t nameLen = std::strlen(name);
  size_t nameRoom = nameLen < kNameKept ? nameLen : kNameKept;
  if (nameRoom > room) nameRoom = room;
  room -= nameRoom;
  std::memset(seg, 0, cap);
  size_t n = 0;
  for (const char* const* e = env; e != nullptr && *e != nullptr; ++e) {
    size_t len = std::strlen(*e) + 1;
    if (len == 1) continue;  // an empty string names nothing and would end the list
    if (len > room && leftOut != nullptr) leftOut(*e);
    if (len > room) continue;  // beyond the segment: left out (DosScanEnv finds it apart)
    std::memcpy(seg + n, *e, len);
    n += len;
    room -= len;
  }
  seg[n++] = '\0';
  std::memcpy(seg + n, path, pathLen);
  n += pathLen;
  seg[n++] = '\0';
  auto cmdOffset = static_cast<uint16_t>(n);
  nameRoom += room;  // what the environment left over
  if (nameLen > nameRoom) nameLen = nameRoom;
  std::memcpy(seg + n, name, nameLen);
  n += nameLen;
  seg[n++] = '\0';
  std::memcpy(seg + n, args, argsLen + 1);
  std::free(args);
  return cmdOffset;
}

bool ScanEnvSeg(const char* seg, size_t size, const char* name, uint16_t* valueOffset) {
  size_t nl = std::strlen(name);
  size_t i = 0;
  while (i < size && seg[i] != '\0') {
    const void* end = std::memchr(seg + i, '\0', size - i);
    if (end == nullptr) return false;  // not closed inside the segment
    size_t len = static_cast<size_t>(static_cast<const char*>(end) - (seg + i));
    if (len > nl && std::memcmp(seg + i, name, nl) == 0 && seg[i + nl] == '=') {
      *valueOffset = static_cast<uint16_t>(i + nl + 1);
      return true;
    }
    i += len + 1;
  }
  return false;
}

uint16_t GlobalInfoSel() { return g_globalSel; }
void RefreshGlobalInfo() {
  uint32_t now = Milliseconds();
  __atomic_store_n(reinterpret_cast<uint32_t*>(g_global.bytes + GINFO_MILLISECONDS), now,
                   __ATOMIC_RELAXED);
}

}  // namespace plat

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
  uint32_t size = 0;
  const char* seg = static_cast<const char*>(PlatResolve(FarPtr{sel, 0}, &size));
  uint16_t at = 0;
  if (seg != nullptr && plat::ScanEnvSeg(seg, size, name, &at)) {
    *value = FarPtr{sel, at};
    return 0;
  }
  // One that did not fit the segment.
  if (ScanOutside(name, value)) return 0;
  return ERROR_ENVVAR_NOT_FOUND;
}
