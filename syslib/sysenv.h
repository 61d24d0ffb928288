// SYSENV: the argument text of the command line, environment variables, date and time, a
// millisecond stopwatch, and SysInfo, filled once at start-up.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

struct SysInfoRecord {
  uint16_t osMajor;
  uint16_t osMinor;
  uint16_t hugeShift;
  uint16_t hugeIncrement;  // 1 << hugeShift, 0 for a shift above 15
  uint16_t processId;
};
extern SysInfoRecord SysInfo;

struct DateTimeRecord {
  uint16_t year;
  uint8_t month, day, hours, minutes, seconds, hundredths;
};

// Module start-up (interface version 1): starts SYSCTL, ASMUTILS and STRUTILS, fills
// SysInfo. Program error 1 when the information segments, 2 when the environment cannot be had.
void SysEnvStart(uint16_t version);

// The argument text, cut to the capacity.
void EnvGetArguments(LStrVar dst);
// The length of the whole argument text, also where EnvGetArguments cuts it.
int32_t EnvArgumentsLength();
// The value of the variable (name upper-cased), cut to the capacity, or empty when it is not
// set. A variable is found also when it did not fit the 64 KiB environment segment. A name of
// more than 63 characters, or one that holds a zero byte, names no variable that can be
// looked up: empty, and nothing is looked up in its place.
void EnvGetValue(LText name, LStrVar dst);
// The text after the environment strings (the program's full path), cut to dst's capacity.
void EnvGetTextAfterEnvironment(LStrVar dst);
// The current date and time; program error 3 when the system cannot give it.
void EnvGetDateTime(DateTimeRecord& dt);
// elapsed := 0, mark := the counter now.
void EnvStartTimer(uint32_t& elapsed, uint32_t& mark);
// elapsed += counter now - mark (32-bit, wrapping); mark := the counter now.
void EnvReadTimer(uint32_t& elapsed, uint32_t& mark);
