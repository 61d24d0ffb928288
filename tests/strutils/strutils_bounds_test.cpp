// StrSubstring over ranges that reach outside its text: only the text itself is ever read.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "strutils/strutils.h"

namespace {

TEST(SubstringBounds, OnlyThePartInsideTheTextIsCopied) {
  // The text is a heap block of exactly its size, so that a read beyond it is caught.
  std::unique_ptr<char[]> block(new char[6]);
  std::memcpy(block.get(), "abcdef", 6);
  LText text(block.get(), 6);
  struct Row {
    int16_t start, count;
    std::string want;
  } rows[] = {{1, 6, "abcdef"},     {2, 3, "bcd"},      {0, 3, "ab"},        {-5, 8, "ab"},
              {-32768, 10, ""},     {5, 10, "ef"},      {7, 1, ""},          {32767, 32767, ""},
              {6, 32767, "f"},      {-100, 32767, "abcdef"}, {3, 0, ""},      {0, 0, ""}};
  for (const Row& r : rows) {
    LSTRING<255> dst;
    StrAssign("junk", dst);
    StrSubstring(text, r.start, r.count, dst);
    EXPECT_EQ(std::string(dst.chars, dst.len), r.want) << r.start << " " << r.count;
  }
  LSTRING<2> small;
  StrSubstring(text, 0, 3, small);  // cut to the capacity first: positions 0 and 1
  EXPECT_EQ(std::string(small.chars, small.len), "a");
  LText empty(block.get(), 0);
  LSTRING<8> dst;
  StrSubstring(empty, 1, 5, dst);
  EXPECT_EQ(dst.len, 0);
}

}  // namespace
