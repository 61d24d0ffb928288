// The blank scans.
#include <gtest/gtest.h>

#include "strutils/blanks.h"

namespace {

TEST(Blanks, SkipBlanksPassesControlCodesAndStopsAboveThem) {
  const char text[] = "\t\r\0\x80x";
  int16_t pos = 1;
  SkipBlanks(5, text, pos);
  EXPECT_EQ(pos, 4);  // on the 0x80
  pos = 6;
  SkipBlanks(5, text, pos);
  EXPECT_EQ(pos, 6);
  pos = 1;
  SkipBlanks(0, text, pos);
  EXPECT_EQ(pos, 1);
}

TEST(Blanks, SkipNonBlanksStopsOnTheFirstBlank) {
  const char text[] = "ab\xFF c";
  int16_t pos = 1;
  SkipNonBlanks(5, text, pos);
  EXPECT_EQ(pos, 4);
  pos = 5;
  SkipNonBlanks(5, text, pos);
  EXPECT_EQ(pos, 6);
  pos = 7;
  SkipNonBlanks(5, text, pos);
  EXPECT_EQ(pos, 7);
}

TEST(Blanks, TrimBlanksRightFindsTheLastNonBlank) {
  int16_t pos = 4;
  TrimBlanksRight(4, "    ", pos);
  EXPECT_EQ(pos, 0);
  pos = 3;
  TrimBlanksRight(3, "abc", pos);
  EXPECT_EQ(pos, 3);
  pos = 5;
  TrimBlanksRight(5, "ab \t ", pos);
  EXPECT_EQ(pos, 2);
  pos = 0;
  TrimBlanksRight(5, "ab \t ", pos);
  EXPECT_EQ(pos, 0);
}

TEST(Blanks, EveryCodeUpToTheBlankIsOneAndNoneAbove) {
  for (int c = 0; c < 256; ++c) EXPECT_EQ(IsBlank(static_cast<char>(c)), c <= 0x20) << c;
}

}  // namespace
