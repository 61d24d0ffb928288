// SYSINT: the library's return codes, the mapping of system codes into them, and the
// module start-up contract that every module follows.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

// Library return codes (0 is success; 1..99 are system codes unchanged; 20000 and up are
// system codes from 100 on, offset by RC_OS_OFFSET).
constexpr uint16_t RC_TOO_LONG = 3000;
constexpr uint16_t RC_BAD_OPEN_MODE = 3010;
constexpr uint16_t RC_SEEK_MISMATCH = 3011;
constexpr uint16_t RC_SIZE_DISK_FULL = 3013;
constexpr uint16_t RC_WRITE_DISK_FULL = 3014;
constexpr uint16_t RC_HEAP_FULL = 3030;
constexpr uint16_t RC_BAD_MEM_SIZE = 3031;
constexpr uint16_t RC_OS_OFFSET = 20000;

// Library code for a non-zero system code: below 100 unchanged, 100..9998 plus 20000,
// 9999 and above 20000.
void MapOsRc(uint16_t osRc, uint16_t& rc);
// The result of a wrapped system call: rc := 0 for success, otherwise MapOsRc of the code.
void SetRc(uint16_t osRc, uint16_t& rc);

// A module's start-up record: one per module, linked into the started-modules list.
struct ModuleRecord {
  ModuleRecord* next;
  LText name;
  uint16_t version;
};

// The common first steps of every start-up routine: stops the program when expected
// differs from the module's own version (checked on every call); answers false when the
// module is registered already, otherwise links it at the head of the list and answers
// true, after which the caller starts the modules it uses and runs its own initialisation.
bool SysRegisterModule(ModuleRecord& module, uint16_t expected);
// The started-modules list, newest first.
const ModuleRecord* SysStartedModules();
// A broken internal check of the module: SYSCTL's ProgramError with the module's name from its
// record ("Program error[ errNo] in module NAME[: detail][, RC = rc]", exit code 126). Every
// module reports through it, so that its name is written once, in its record.
[[noreturn]] void ModuleError(const ModuleRecord& module, int16_t errNo, LText detail = LText("", 0),
                              int16_t rc = 0);

// Module start-up (interface version 1).
void SysIntStart(uint16_t version);
