// The start record: each field is read only from a record whose Length holds it.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/harness.h"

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
      {STARTDATA_LEN_INHERIT, 99, ERROR_INVALID_PARAMETER},  // Environment read, type not
      {STARTDATA_LEN_FULL, 99, ERROR_INVALID_PARAMETER},     // the type is read
  };
  for (const Row& r : rows) {
    uint16_t sel = 0;
    EXPECT_EQ(StartWith(r.length, r.sessionType, &sel), r.code) << r.length;
    DosFreeSeg(sel);
  }
}

// Texts of the record are read only inside their segments: a name or an environment that
// does not end there is refused, and nothing is started.
TEST(StartRecord, TextsMustEndInsideTheirSegments) {
  static const char named[] = "/bin/true";
  struct Row {
    const char* name;
    size_t nameSize;
    const char* env;  // nullptr: no environment
    size_t envSize;
    uint16_t code;
  } rows[] = {
      {named, sizeof named, nullptr, 0, 0},
      {named, sizeof named - 1, nullptr, 0, ERROR_INVALID_PARAMETER},  // no NUL in the segment
      {named, sizeof named, "A=1\0\0", 5, 0},
      {named, sizeof named, "A=1\0", 4, ERROR_INVALID_PARAMETER},  // no closing empty string
      {named, sizeof named, "A=1", 3, ERROR_INVALID_PARAMETER},
  };
  for (const Row& r : rows) {
    uint16_t nameSel = 0, envSel = 0;
    ASSERT_EQ(PlatAliasSeg(r.name, static_cast<uint32_t>(r.nameSize), &nameSel), 0);
    if (r.env != nullptr) {
      ASSERT_EQ(PlatAliasSeg(r.env, static_cast<uint32_t>(r.envSize), &envSel), 0);
    }
    STARTDATA sd;
    std::memset(&sd, 0, sizeof sd);
    sd.Length = STARTDATA_LEN_INHERIT;
    sd.PgmName = FarPtr{nameSel, 0};
    sd.Environment = FarPtr{envSel, 0};
    uint16_t session = 0, pid = 0;
    EXPECT_EQ(DosStartSession(&sd, &session, &pid), r.code) << r.nameSize << " " << r.envSize;
    DosFreeSeg(nameSel);
    if (envSel != 0) DosFreeSeg(envSel);
  }
}

// A start record may name words of our own argv: the program as given, and arguments that go
// to it exactly, of any length, never joined into a text and split again.
TEST(StartRecord, WordsOfOurOwnArgvGoToTheProgramExactly) {
  const std::string big(100000, 'b');
  struct Row {
    std::vector<std::string> args;  // after the harness's name
    std::string out;
  } rows[] = {
      {{"ownstart", "4", "5", kt::kTestChild, "args", "two words", "", "q\"uote", big},
       "[two words]\n[]\n[q\"uote]\n[" + big + "]\nresult 0\n"},
      {{"ownstart", "4", "5", kt::kTestChild}, "result 2\n"},  // no arguments
      {{"ownstart", "4", "6", kt::kTestChild}, "rc 87\n"},  // beyond our last word
      {{"ownstart", "9", "5", kt::kTestChild}, "rc 87\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(kt::Harness(r.args).out, r.out) << r.args.size();
}

TEST(ArgWord, OurOwnWordsWholeOrCut) {
  EXPECT_EQ(kt::Harness({"argword", "3", "hello world"}).out, "[hello world] [hel] 11 11\n");
  EXPECT_EQ(kt::Harness({"argword", "3", ""}).out, "[] [] 0 0\n");
  EXPECT_EQ(kt::Harness({"argword", "1"}).out, "[argword] [arg] 7 7\n");
  EXPECT_EQ(kt::Harness({"argword", "3"}).out, "rc 87\n");
}

}  // namespace
