#include "platform/faults.h"

#ifdef KESTRAVO_FAULTS
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

char g_service[64];
long g_nth = 0;
uint16_t g_code = 0;
std::atomic<long> g_calls{0};
std::once_flag g_once;

void ReadSetting() {
  const char* s = std::getenv("KESTRAVO_FAULT");
  if (s == nullptr) return;
  const char* colon = std::strchr(s, ':');
  if (colon == nullptr || static_cast<size_t>(colon - s) >= sizeof g_service) return;
  std::memcpy(g_service, s, static_cast<size_t>(colon - s));
  char* end = nullptr;
  g_nth = std::strtol(colon + 1, &end, 10);
  if (end != nullptr && *end == ':') g_code = static_cast<uint16_t>(std::strtol(end + 1, nullptr, 10));
}

}  // namespace

namespace plat {

bool FaultHit(const char* service, uint16_t* code) {
  std::call_once(g_once, ReadSetting);
  if (g_nth <= 0 || std::strcmp(service, g_service) != 0) return false;
  if (g_calls.fetch_add(1) + 1 != g_nth) return false;
  *code = g_code;
  return true;
}

}  // namespace plat

#else

namespace plat {
bool FaultHit(const char*, uint16_t*) { return false; }
}  // namespace plat

#endif
