// The blank scans.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "strutils/blanks.h"

namespace {

// Positions are 1-based, so the five bytes with their embedded NUL are 1 to 5 and the length, not
// a terminator, bounds the scan. A start past the end, or a length of 0, leaves pos as it was.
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
  // 0xFF is negative where char is signed, yet it must count as a non-blank: the scan passes it
  // and stops on the blank at 4.
  const char text[] = "ab\xFF c";
  int16_t pos = 1;
  SkipNonBlanks(5, text, pos);
  EXPECT_EQ(pos, 4);
  // With no blank left, pos ends one past the text, at length + 1.
  pos = 5;
  SkipNonBlanks(5, text, pos);
  EXPECT_EQ(pos, 6);
  pos = 7;
  SkipNonBlanks(5, text, pos);
  EXPECT_EQ(pos, 7);
}

// The scan runs backward from pos itself, and 0 means that no non-blank was found.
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

// A table that makes each lower-case letter its capital and keeps every other byte.
TEST(Blanks, TranslateBytesTakesEachByteThroughTheTable) {
  uint8_t upper[256];
  for (int i = 0; i < 256; ++i) upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
  char text[] = "abc";
  TranslateBytes(text, 3, upper);
  EXPECT_STREQ(text, "ABC");
  // 0xE9 must index the table as 233; taken as a signed char it would be -23, before the table's
  // start.
  char mixed[] = "a-Z\xE9\x01";
  TranslateBytes(mixed, 5, upper);
  EXPECT_STREQ(mixed, "A-Z\xE9\x01");
  char kept[] = "abc";
  TranslateBytes(kept, 0, upper);
  EXPECT_STREQ(kept, "abc");
}

// A doubled delimiter stands for one character of the value. In 'ends'' the last two quotes form
// such a pair, so nothing closes the string and pos stays on the opening delimiter.
TEST(Blanks, AQuotedStringEndsAtItsFirstUndoubledDelimiter) {
  struct Row {
    const char* text;
    int16_t pos;  // of the opening delimiter
    bool closed;
    const char* value;
    int16_t end;  // pos afterwards
  } rows[] = {
      {"'ab'c", 1, true, "ab", 5},     {"x\"a\"\"b\" y", 2, true, "a\"b", 8},
      {"''", 1, true, "", 3},          {"'it''s'", 1, true, "it's", 8},
      {"'open", 1, false, "", 1},      {"'ends''", 1, false, "", 1},
      {"\"a'b\"", 1, true, "a'b", 6},
  };
  for (const Row& r : rows) {
    char value[16] = {};
    int16_t pos = r.pos, count = -1;
    auto length = static_cast<int16_t>(std::strlen(r.text));
    ASSERT_EQ(ScanQuotedString(length, r.text, pos, value, sizeof value, count), r.closed) << r.text;
    EXPECT_EQ(pos, r.end) << r.text;
    if (!r.closed) {
      // The -1 set before the call shows that a failed scan leaves count alone.
      EXPECT_EQ(count, -1) << r.text;
      continue;
    }
    EXPECT_EQ(std::string(value, static_cast<size_t>(count)), r.value) << r.text;
  }
}

TEST(Blanks, AQuotedStringBeyondTheRoomIsCountedWhole) {
  // The fourth byte lies outside the room of 3 passed below and must keep its dash.
  char value[4] = {'-', '-', '-', '-'};
  int16_t pos = 1, count = 0;
  ASSERT_TRUE(ScanQuotedString(8, "'abcde'!", pos, value, 3, count));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(std::string(value, 4), "abc-");
}

TEST(Blanks, EveryCodeUpToTheBlankIsOneAndNoneAbove) {
  for (int c = 0; c < 256; ++c) EXPECT_EQ(IsBlank(static_cast<char>(c)), c <= 0x20) << c;
}

}  // namespace
