// The start record: each field is read only from a record whose Length holds it.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/os2.h"

namespace {

// A start record for /bin/true, of the given length and session type, with a garbage
// environment address beyond the shortest length.
uint16_t StartWith(uint16_t length, uint16_t sessionType, uint16_t* sel) {
  static const char name[] = "/bin/true";
  if (PlatAliasSeg(name, sizeof name, sel) != 0) return 0xFFFF;
  STARTDATA sd;
  std::memset(&sd, 0, sizeof sd);
  sd.Length = length;
  sd.PgmName = FarPtr{*sel, 0};
  sd.Environment = FarPtr{0xBEEF, 0};  // no segment: refused wherever it is read
  sd.SessionType = sessionType;
  uint16_t session = 0, pid = 0;
  return DosStartSession(&sd, &session, &pid);
}

TEST(StartRecord, FieldsBeyondTheLengthAreNotRead) {
  struct Row {
    uint16_t length;
    uint16_t sessionType;
    uint16_t code;
  } rows[] = {
      {STARTDATA_LEN_BASIC - 2, SESSION_TYPE_WINDOW, ERROR_INVALID_PARAMETER},
      {STARTDATA_LEN_BASIC, 99, 0},             // neither Environment nor SessionType read
      {STARTDATA_LEN_INHERIT, 99, ERROR_NOT_ENOUGH_MEMORY},  // Environment read, type not
      {STARTDATA_LEN_FULL, 99, ERROR_INVALID_PARAMETER},     // the type is read
  };
  for (const Row& r : rows) {
    uint16_t sel = 0;
    EXPECT_EQ(StartWith(r.length, r.sessionType, &sel), r.code) << r.length;
    DosFreeSeg(sel);
  }
}

}  // namespace
