// The message manager: registered routines, their order, the fallback text.
#include <string>

#include <gtest/gtest.h>

#include "syslib/emsgmgr.h"
#include "syslib/sysemsg.h"
#include "tests/support/harness.h"

namespace {

// The answer is a counted string, so it is rebuilt from chars and len. cls and found go straight
// through to the caller.
std::string Message(uint16_t rc, uint16_t& cls, bool& found) {
  LSTRING<255> msg;
  GetErrorMessage(rc, msg, cls, found);
  return std::string(msg.chars, msg.len);
}

TEST(GetErrorMessage, AsksTheSystemTextsAndFallsBack) {
  uint16_t cls = 0;
  bool found = false;
  EXPECT_EQ(Message(2, cls, found), "File not found");
  EXPECT_EQ(cls, 2);
  EXPECT_TRUE(found);
  EXPECT_EQ(Message(6, cls, found), "Unexpected internal error, RC = 6");
  EXPECT_EQ(cls, 1);
  EXPECT_FALSE(found);
  // The code is printed as a signed 16-bit number: 40000 - 65536 = -25536.
  EXPECT_EQ(Message(40000, cls, found), "Unexpected internal error, RC = -25536");
  LSTRING<20> small;
  // The fallback text is cut at the capacity without any error: "Unexpected internal " is exactly
  // 20 characters, its last blank included.
  GetErrorMessage(9, small, cls, found);
  EXPECT_EQ(std::string(small.chars, small.len), "Unexpected internal ");
}

// With no routine registered every code gets the fallback, even one the system texts know.
TEST(GetErrorMessage, WithNoRoutineRegisteredEveryCodeFallsBack) {
  // This needs a process of its own, since the test above shows that the system texts already
  // answer in this one.
  EXPECT_EQ(kt::Harness({"unstarted-message", "2"}).out,
            "Unexpected internal error, RC = 2 class 1 not found\n");
}

// It claims 2 as well as 3031. Code 2 is also known to the system texts, so the answer to it shows
// which routine was asked first.
void Knows3031(uint16_t rc, LStrVar msg, uint16_t& cls, bool& found) {
  found = rc == 3031 || rc == 2;
  if (found) {
    StrAssign("from the second routine", msg);
    cls = 0;
  }
}

TEST(GetErrorMessage, TheEarliestRoutineThatKnowsWins) {
  RegisterMessageRoutine(Knows3031);
  RegisterMessageRoutine(Knows3031);  // once only
  // Starts at 9 so that the 0 below can only come from the routine.
  uint16_t cls = 9;
  bool found = false;
  EXPECT_EQ(Message(3031, cls, found), "from the second routine");
  EXPECT_EQ(cls, 0);
  EXPECT_EQ(Message(2, cls, found), "File not found");
}

TEST(RegisterMessageRoutine, SixteenFitAndTheSeventeenthEndsTheProgram) {
  kt::Result r = kt::Harness({"register", "15"});  // the system's routine and 15 more
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "registered\none more\n");
  r = kt::Harness({"register", "16"});
  EXPECT_EQ(r.code, 126);
  EXPECT_EQ(r.out, "registered\n\nProgram error 1 in module EMSGMGR\n");
}

}  // namespace
