// The blank-scanning primitives.
#include <gtest/gtest.h>

#include "clsproc/blanks.h"

namespace {

// Fixes the position rules of the scanners and the byte lookup of the translator. Positions count
// from 1, a forward scan that runs out ends at count + 1, and a start beyond the count stays where
// it is. NUL is skipped like a blank, so the count and not a terminator ends the text.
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
  // The 0xFF is passed as a non-blank, so bytes must not compare as negative chars.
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
  // 0 means that nothing but blanks was found.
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

TEST(Blanks, TranslateBytesInPlace) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  char text[] = "abc";
  TranslateBytes(text, 3, table);
  EXPECT_STREQ(text, "ABC");
  table[0x81] = 0x9A;  // a code above 0x7F is looked up as itself
  table[0x01] = '!';
  char national[] = "\x81";
  TranslateBytes(national, 1, table);
  EXPECT_STREQ(national, "\x9A");
  char same[] = "xyz";
  TranslateBytes(same, 0, table);
  EXPECT_STREQ(same, "xyz");
}

}  // namespace
