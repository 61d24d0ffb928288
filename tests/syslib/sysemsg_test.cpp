// The system error texts as one table.
#include <string>

#include <gtest/gtest.h>

#include "syslib/emsgmgr.h"
#include "syslib/sysemsg.h"

namespace {

// Runs SystemErrorText over codes that have a text, codes that have none, and a message string too
// short for its text. In the first two tests the found flag starts opposite to the expected result
// and the class starts at 99, so an output the call fails to set shows up as a mismatch.
TEST(SystemErrorText, EveryTextAndClass) {
  struct Row {
    uint16_t rc;
    std::string text;
    uint16_t msgClass;
  } rows[] = {
      {2, "File not found", 2}, {3, "Path not found", 2}, {4, "Too many open files", 1},
      {5, "Access denied", 2}, {7, "Memory control blocks destroyed", 1},
      {8, "Insufficient memory", 0}, {15, "Invalid drive was specified", 2},
      {16, "Attempt to remove the current directory", 0}, {19, "Diskette write-protected", 2},
      {20, "Unknown unit", 2}, {21, "File i/o error, RC = 21", 2}, {23, "File i/o error, RC = 23", 2},
      {25, "File i/o error, RC = 25", 2}, {26, "File i/o error, RC = 26", 2},
      {27, "File i/o error, RC = 27", 2}, {28, "File i/o error, RC = 28", 2},
      {29, "File i/o error, RC = 29", 2}, {30, "File i/o error, RC = 30", 2},
      {31, "File i/o error, RC = 31", 2}, {32, "Sharing violation", 2}, {33, "Lock violation", 2},
      {34, "Invalid disk change", 2}, {3014, "file write error, probably disk full", 2},
      {3030, "Pascal heap full", 1},
  };
  for (const Row& r : rows) {
    LSTRING<127> msg;
    uint16_t cls = 99;
    bool found = false;
    SystemErrorText(r.rc, msg, cls, found);
    EXPECT_TRUE(found) << r.rc;
    EXPECT_EQ(std::string(msg.chars, msg.len), r.text);
    EXPECT_EQ(cls, r.msgClass) << r.rc;
  }
}

TEST(SystemErrorText, CodesWithoutTextLeaveTheMessage) {
  // Apart from 0 and 20112, these codes sit directly beside codes that have a text, such as 3013
  // and 3015 around 3014, so a range drawn one too wide is caught.
  for (uint16_t rc : {0, 1, 6, 9, 14, 17, 18, 22, 24, 35, 3013, 3015, 3029, 3031, 20112}) {
    LSTRING<16> msg;
    StrAssign("unchanged", msg);
    uint16_t cls = 99;
    bool found = true;
    SystemErrorText(rc, msg, cls, found);
    EXPECT_FALSE(found) << rc;
    // The class is set even when no text is found: 99 becomes 1, while the message keeps its old
    // content.
    EXPECT_EQ(cls, 1);
    EXPECT_EQ(std::string(msg.chars, msg.len), "unchanged");
  }
}

TEST(SystemErrorText, CutToTheCapacity) {
  LSTRING<10> msg;
  uint16_t cls = 0;
  bool found = false;
  SystemErrorText(2, msg, cls, found);
  // "File not found" has 14 characters; the first 10 fill the string.
  EXPECT_EQ(std::string(msg.chars, msg.len), "File not f");
}

}  // namespace
