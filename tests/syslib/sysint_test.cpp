// Return-code mapping and the module start-up contract.
#include <gtest/gtest.h>

#include "syslib/sysint.h"
#include "tests/support/harness.h"

namespace {

// Codes up to 99 pass unchanged, and those from 100 to 9998 are moved up by 20000, so 457 becomes
// 20457. From 9999 on the result is a flat 20000, which keeps large codes from overflowing 16
// bits.
TEST(MapOsRc, KeepsMapsAndClampsTheRanges) {
  struct Row {
    uint16_t os, rc;
  } rows[] = {{1, 1}, {2, 2}, {99, 99}, {100, 20100}, {457, 20457}, {9998, 29998}, {9999, 20000},
              {65535, 20000}};
  for (const Row& r : rows) {
    uint16_t rc = 1234;
    MapOsRc(r.os, rc);
    EXPECT_EQ(rc, r.rc) << r.os;
  }
}

TEST(StartUp, ModulesRegisterOnceInTheProgramsOrder) {
  kt::Result r = kt::Harness({"modules"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "SYSINT SYSENV SYSCTL STRUTILS ASMUTILS SYSMEM SYSFNED SYSFIO CLSPROC ERREXIT "
            "HEXUTILS EMSGMGR SYSEMSG SPECFIO\n");
}

TEST(StartUp, ASecondStartDoesNothing) {
  // The comparison is with the list as it stands now, not with a fixed record, so the test does
  // not depend on what other tests registered.
  const ModuleRecord* before = SysStartedModules();
  SysIntStart(1);
  StrUtilsStart(2);
  EXPECT_EQ(SysStartedModules(), before);
}

// A module is known by its whole name: one whose name starts with, or is the start of, a
// started module's name is another module.
TEST(StartUp, NamesAreComparedWhole) {
  // Static storage keeps the records valid after the test returns. The third is a separate record
  // with the first one's name, so its refusal rests on the name and depends on the first being
  // registered before it.
  static ModuleRecord longer{nullptr, "SYSINTX", 1};
  static ModuleRecord shorter{nullptr, "SYSI", 1};
  static ModuleRecord again{nullptr, "SYSINTX", 1};
  EXPECT_TRUE(SysRegisterModule(longer, 1));
  EXPECT_TRUE(SysRegisterModule(shorter, 1));
  EXPECT_FALSE(SysRegisterModule(again, 1));
}

// Versions must be equal: a request above the present version stops the program just as one below
// it does.
TEST(StartUp, AVersionMismatchStopsTheProgramEvenWhenStartedAlready) {
  struct Row {
    const char* module;
    const char* version;
    const char* line;
  } rows[] = {
      {"STRUTILS", "1",
       "Program error in module STRUTILS: Unit Version Number Mismatch: version 1 requested, "
       "version 2 present"},
      {"SYSCTL", "2",
       "Program error in module SYSCTL: Unit Version Number Mismatch: version 2 requested, "
       "version 1 present"},
      {"HEXUTILS", "1",
       "Program error in module HEXUTILS: Unit Version Number Mismatch: version 1 requested, "
       "version 3 present"},
  };
  for (const Row& row : rows) {
    kt::Result r = kt::Harness({"version", row.module, row.version});
    EXPECT_EQ(r.code, 126) << row.module;
    EXPECT_EQ(r.out, std::string("\n") + row.line + "\n");
  }
  // The same command with the matching version gets through, so the endings above come from the
  // mismatch alone.
  EXPECT_EQ(kt::Harness({"version", "HEXUTILS", "3"}).out, "started\n");
}

}  // namespace
