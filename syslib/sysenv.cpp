// sysenv.cpp - the environment, the argument text, the information segments, date and timer.
#include "syslib/sysenv.h"

#include "platform/os2.h"
#include "strutils/asmutasm.h"
#include "strutils/asmutils.h"
#include "syslib/sysctl.h"
#include "syslib/sysint.h"

SysInfoRecord SysInfo;

namespace {

ModuleRecord g_self{nullptr, "SYSENV", 1};

FarPtr g_global{0, 0};
FarPtr g_local{0, 0};
uint16_t g_envSel = 0;
uint16_t g_cmdOffset = 0;

const uint8_t* Bytes(FarPtr seg, uint16_t offset) {
  return static_cast<const uint8_t*>(PlatResolve(FarPtr{seg.sel, static_cast<uint16_t>(seg.off + offset)}));
}

uint32_t CounterOnce() {
  const auto* p = reinterpret_cast<const uint32_t*>(Bytes(g_global, GINFO_MILLISECONDS));
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}

// The millisecond counter changes at any moment; a value that two readings in a row agree
// on cannot be torn.
uint32_t EnvNow() {
  uint32_t v = CounterOnce();
  for (;;) {
    uint32_t again = CounterOnce();
    if (again == v) return v;
    v = again;
  }
}

const char* EnvText(uint16_t offset) {
  return static_cast<const char*>(PlatResolve(FarPtr{g_envSel, offset}));
}

// The longest variable name that fits the lookup's zero-terminated buffer of 64 bytes.
constexpr int16_t kMaxVariableName = 63;

// The argument text: the second zero-terminated text at the command-line offset. The
// segment ends with a zero byte, so the scans stay inside it.
const char* ArgumentText() {
  const char* name = EnvText(g_cmdOffset);
  uint16_t skip = 0;
  ScanForByte(name, static_cast<uint16_t>(0xFFFF - g_cmdOffset), 0, skip);
  return name + skip + 1;
}

}  // namespace

void SysEnvStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysCtlStart(1);
  AsmUtilsStart(1);
  StrUtilsStart(2);
  uint16_t gsel, lsel;
  if (DosGetInfoSeg(&gsel, &lsel) != 0) ModuleError(g_self, 1);
  g_global = FarPtr{gsel, 0};
  g_local = FarPtr{lsel, 0};
  if (DosGetEnv(&g_envSel, &g_cmdOffset) != 0) ModuleError(g_self, 2);
  SysInfo.osMajor = *Bytes(g_global, GINFO_MAJOR_VERSION);
  SysInfo.osMinor = *Bytes(g_global, GINFO_MINOR_VERSION);
  SysInfo.hugeShift = *Bytes(g_global, GINFO_HUGE_SHIFT);
  SysInfo.hugeIncrement = ShiftLeft(1, SysInfo.hugeShift);
  const uint8_t* pid = Bytes(g_local, LINFO_PROCESS_ID);
  SysInfo.processId = static_cast<uint16_t>(pid[0] | pid[1] << 8);
}

void EnvGetArguments(LStrVar dst) { StrFromZeroTerminated(ArgumentText(), dst); }

int32_t EnvArgumentsLength() {
  const char* text = ArgumentText();
  uint16_t at = static_cast<uint16_t>(text - EnvText(0));
  uint16_t len = 0;
  ScanForByte(text, static_cast<uint16_t>(0xFFFF - at), 0, len);
  return len;
}

void EnvGetValue(LText name, LStrVar dst) {
  // A longer name, or one with a zero byte in it, would be looked up by its first part,
  // which is another variable.
  uint16_t zero = 0;
  if (name.count > kMaxVariableName ||
      (name.count > 0 && ScanForByte(name.chars, static_cast<uint16_t>(name.count), 0, zero))) {
    *dst.len = 0;
    return;
  }
  LSTRING<64> work;
  StrAssign(name, work);
  StrUpper(work.chars, work.len);
  char z[64];
  StrToZeroTerminated(work, z, sizeof z);
  FarPtr value{0, 0};
  if (DosScanEnv(z, &value) != 0) {
    *dst.len = 0;
    return;
  }
  StrFromZeroTerminated(static_cast<const char*>(PlatResolve(value)), dst);
}

void EnvGetTextAfterEnvironment(LStrVar dst) {
  const char* seg = EnvText(0);
  uint16_t at = 0;
  while (seg[at] != '\0') {
    uint16_t len = 0;
    ScanForByte(seg + at, static_cast<uint16_t>(0xFFFF - at), 0, len);
    at = static_cast<uint16_t>(at + len + 1);
  }
  StrFromZeroTerminated(seg + at + 1, dst);
}

void EnvGetDateTime(DateTimeRecord& dt) {
  DATETIME sys{};
  if (DosGetDateTime(&sys) != 0) ModuleError(g_self, 3);
  dt.year = sys.year;
  dt.month = sys.month;
  dt.day = sys.day;
  dt.hours = sys.hours;
  dt.minutes = sys.minutes;
  dt.seconds = sys.seconds;
  dt.hundredths = sys.hundredths;
}

void EnvStartTimer(uint32_t& elapsed, uint32_t& mark) {
  elapsed = 0;
  mark = EnvNow();
}

void EnvReadTimer(uint32_t& elapsed, uint32_t& mark) {
  uint32_t old = mark;
  mark = EnvNow();
  elapsed += mark - old;
}
