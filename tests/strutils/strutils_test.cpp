// Bounded strings, the case table and keyword matching.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "strutils/strutils.h"
#include "tests/support/harness.h"
#include "tests/support/lstr.h"

namespace {

using kt::S;
using kt::L;
using kt::T;

TEST(Assign, CutsAtTheCapacity) {
  LSTRING<32> d;
  // The text has 41 characters; the first 32 stay and the y at its end is lost with the rest.
  StrAssign(T(std::string(40, 'x') + "y"), d);
  EXPECT_EQ(S(d), std::string(32, 'x'));
  StrAssign(LText("", 0), d);
  EXPECT_EQ(d.len, 0);
}

TEST(Append, CutsSilentlyAndNeverWritesPastTheCapacity) {
  // The guard lies behind the string in the same object, so a write past its 16 characters would
  // show there.
  struct Guarded {
    LSTRING<16> s;
    char guard[4] = {'G', 'G', 'G', 'G'};
  } g;
  StrAssign("123456789012", g.s);
  // 12 characters are in place, so only 4 of the 10 fit.
  StrAppend(g.s, "abcdefghij");
  EXPECT_EQ(S(g.s), "123456789012abcd");
  StrAppend(g.s, "more");  // full: nothing is appended, nothing reported
  EXPECT_EQ(S(g.s), "123456789012abcd");
  EXPECT_EQ(std::string(g.guard, 4), "GGGG");
  LSTRING<8> d;
  StrAppendDecimal(d, -32768);
  StrAppendDecimal(d, 7);
  EXPECT_EQ(S(d), "-327687");
}

TEST(Substring, TakesTheRangeCutToTheCapacity) {
  LSTRING<4> d;
  // The start counts from 1: five characters from 3 are cdefg, which the capacity cuts to cdef.
  StrSubstring("abcdefgh", 3, 5, d);
  EXPECT_EQ(S(d), "cdef");
  StrSubstring("abc", 2, 0, d);
  EXPECT_EQ(d.len, 0);
}

TEST(Fatal, TheTwoConditionsEndTheProgramWithTheirLines) {
  // The harness sets a length of 20 in a string of capacity 16 and appends an empty text. The
  // existing length alone is fatal, whereas a text that is merely too long is cut silently.
  kt::Result r = kt::Harness({"append-overflow"});
  EXPECT_EQ(r.code, 126);
  EXPECT_EQ(r.out, "\nProgram error in module STRUTILS: APPEND ERROR\n");
  r = kt::Harness({"substring-negative"});
  EXPECT_EQ(r.code, 126);
  EXPECT_EQ(r.out, "\nProgram error 1 in module STRUTILS\n");
}

TEST(NextWord, StepsOverWordsAndBlanks) {
  std::string text = "  ab  cd";
  int16_t pos = 1;
  LSTRING<8> w;
  StrNextWord(T(text), pos, w);
  EXPECT_EQ(S(w), "ab");
  // The step also passes the blanks behind the word, so pos is on the c at 7. After the last word
  // it is 9, one past the length, and further calls give an empty word without moving it.
  EXPECT_EQ(pos, 7);
  StrNextWord(T(text), pos, w);
  EXPECT_EQ(S(w), "cd");
  EXPECT_EQ(pos, 9);
  StrNextWord(T(text), pos, w);
  EXPECT_EQ(S(w), "");
  EXPECT_EQ(pos, 9);
  // The literal is split because the c would otherwise be read as another digit of the hex escape.
  std::string controls = "a\tb\x01" "c\x80";
  pos = 1;
  StrNextWord(T(controls), pos, w);
  EXPECT_EQ(S(w), "a");
  StrNextWord(T(controls), pos, w);
  EXPECT_EQ(S(w), "b");
  StrNextWord(T(controls), pos, w);
  EXPECT_EQ(S(w), "c\x80");  // codes above 0x7F are no blanks
}

TEST(BlankTests, FromAPosition) {
  EXPECT_TRUE(StrIsBlankFrom("ab  ", 3));
  EXPECT_FALSE(StrIsBlankFrom("ab  ", 2));
  // A start past the end counts as blank, as does an empty text.
  EXPECT_TRUE(StrIsBlankFrom("ab  ", 5));
  EXPECT_TRUE(StrIsBlankFrom(LText("", 0), 1));
  EXPECT_TRUE(StrIsNonBlankFrom("a bc", 3));
  // All characters from the position on must be nonblank; the blank at 2 spoils the range from 1.
  EXPECT_FALSE(StrIsNonBlankFrom("a bc", 1));
}

TEST(ZeroTerminated, BothDirectionsRespectTheirSizes) {
  char buf[64];
  std::string seventy(70, 'z');
  // The size includes the terminator, so 64 leaves room for 63 characters. A size of 1 holds the
  // terminator alone, and a size of 0 writes nothing at all.
  StrToZeroTerminated(T(seventy), buf, 64);
  EXPECT_EQ(std::string(buf), std::string(63, 'z'));
  char guarded[5] = {'#', '#', '#', '#', '#'};  // a text as long as the size: cut by one
  StrToZeroTerminated("abcd", guarded, 4);
  EXPECT_EQ(std::string(guarded, 5), std::string("abc\0#", 5));
  char one[1] = {'x'};
  StrToZeroTerminated("abc", one, 1);
  EXPECT_EQ(one[0], '\0');
  char none[1] = {'x'};
  StrToZeroTerminated("abc", none, 0);
  EXPECT_EQ(none[0], 'x');
  LSTRING<5> d;
  StrFromZeroTerminated("abc", d);
  EXPECT_EQ(S(d), "abc");
  StrFromZeroTerminated("abcdef", d);
  EXPECT_EQ(S(d), "abcde");
  // The terminator is the sixth byte, the last one that a target of capacity 5 lets the function
  // look at.
  const char exact[6] = {'a', 'b', 'c', 'd', 'e', '\0'};
  StrFromZeroTerminated(exact, d);
  EXPECT_EQ(S(d), "abcde");
  const char unterminated[6] = {'1', '2', '3', '4', '5', '6'};  // only 6 bytes are looked at
  StrFromZeroTerminated(unterminated, d);
  EXPECT_EQ(S(d), "12345");
}

// Leading blanks and the blanks between the words go with the word taken, while blanks behind the
// remaining text stay. Taking from an exhausted source gives an empty word and is no error.
TEST(TakeWord, SplitsOffTheFirstWord) {
  auto src = L<16>("  one two  ");
  LSTRING<8> w;
  StrTakeWord(src, w);
  EXPECT_EQ(S(w), "one");
  EXPECT_EQ(S(src), "two  ");
  StrTakeWord(src, w);
  StrTakeWord(src, w);
  EXPECT_EQ(S(w), "");
  EXPECT_EQ(src.len, 0);
}

TEST(Fields, PaddingTrimmingAndJustification) {
  // A padded field has neither length nor terminator: blanks fill it, and a longer text is cut.
  char field[6];
  StrAssignPadded("ab", field, 6);
  EXPECT_EQ(std::string(field, 6), "ab    ");
  StrAssignPadded("abcdefgh", field, 6);
  EXPECT_EQ(std::string(field, 6), "abcdef");

  LSTRING<8> d;
  StrAssignTrimmed("  ab c  ", d);
  EXPECT_EQ(S(d), "ab c");
  StrAssignTrimmed("    ", d);
  EXPECT_EQ(d.len, 0);
  StrAssignTrimmed(" x", d);
  EXPECT_EQ(S(d), "x");
  StrAssignTrimRight("  ab  ", d);
  EXPECT_EQ(S(d), "  ab");

  // A positive width pads on the right and a negative one on the left. A width smaller than the
  // text does not shorten it; only the capacity of 8 does. With -20 the 18 leading blanks alone
  // fill the field, so nothing of the text is left.
  struct Row {
    std::string text;
    int16_t width;
    std::string result;
  } rows[] = {{"ab", 5, "ab   "}, {"ab", -5, "   ab"}, {"ab", -1, "ab"}, {"ab", 0, "ab"},
              {"abcdefghij", 3, "abcdefgh"}, {"ab", 20, "ab      "}, {"ab", -20, "        "}};
  for (const Row& r : rows) {
    LSTRING<8> f;
    StrAssignInField(T(r.text), r.width, f);
    EXPECT_EQ(S(f), r.result) << r.text << " " << r.width;
  }

  auto s = L<8>("abcdef");
  // The text is already beyond column 4, yet one blank is added, so that what follows stays
  // separated. StrPadRight adds nothing in that case.
  StrPadToColumn(s, 4);
  EXPECT_EQ(S(s), "abcdef ");
  StrPadRight(s, 3);
  EXPECT_EQ(S(s), "abcdef ");
  StrPadRight(s, 30);
  EXPECT_EQ(S(s), "abcdef  ");
  StrPadToColumn(s, 4);  // full: nothing changes
  EXPECT_EQ(S(s), "abcdef  ");
}

TEST(Find, FirstOccurrenceOrFalse) {
  int16_t pos = 9;
  EXPECT_TRUE(StrFind("abcbc", "bc", pos));
  EXPECT_EQ(pos, 2);
  pos = 9;
  EXPECT_FALSE(StrFind("abcbc", "x", pos));
  // A miss leaves pos unchanged.
  EXPECT_EQ(pos, 9);
  // An empty search text is found at position 1.
  EXPECT_TRUE(StrFind("abc", LText("", 0), pos));
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(StrFind("ab", "abc", pos));
  // The a at 1 begins a match that fails; the search must resume at 2, not behind the compared
  // characters.
  EXPECT_TRUE(StrFind("aab", "ab", pos));
  EXPECT_EQ(pos, 2);
}

// The national rows for codes 0x80 to 0xA5 as the code page defines them: upper case, then
// lower case. Every other code is itself, except that a to z and A to Z change case.
const uint8_t kNationalUpper[38] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80,  // 80-87: C-cedilla u-uml e-acute a-circ a-uml a-grave a-ring c-cedilla
    0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,  // 88-8F: e e e i i i A-uml A-ring
    0x90, 0x91, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55,  // 90-97: E-acute ae AE o-circ o-uml o-grave u-circ u-grave
    0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,  // 98-9F: y-uml O-uml U-uml cent pound yen peseta florin
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5};             // A0-A5: a i o u acute, n-tilde N-tilde
// Indexed by code - 0x80, like the upper-case row, but not its inverse: 0x82 becomes 0x45 in upper
// case, and 0x45 becomes 0x65 in lower case, so a round trip can lose the accent.
const uint8_t kNationalLower[38] = {
    0x87, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x84, 0x86,
    0x82, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x94, 0x81, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA4};

TEST(CaseTable, All256UpperAndLowerCaseEntries) {
  // The loop indexes the table, so a null pointer has to stop the test here.
  ASSERT_NE(UpperCaseTable, nullptr);
  for (int c = 0; c < 256; ++c) {
    // ASCII letters move by 0x20, codes 0x80 to 0xA5 come from the national rows, and the rest map
    // to themselves.
    int upper = c >= 0x61 && c <= 0x7A ? c - 0x20 : c >= 0x80 && c <= 0xA5 ? kNationalUpper[c - 0x80] : c;
    int lower = c >= 0x41 && c <= 0x5A ? c + 0x20 : c >= 0x80 && c <= 0xA5 ? kNationalLower[c - 0x80] : c;
    EXPECT_EQ(UpperCaseTable[c], upper) << std::hex << c;
    char u = static_cast<char>(c), l = static_cast<char>(c);
    StrUpper(&u, 1);
    StrLower(&l, 1);
    EXPECT_EQ(static_cast<uint8_t>(u), upper) << std::hex << c;
    EXPECT_EQ(static_cast<uint8_t>(l), lower) << std::hex << c;
  }
}

TEST(CaseTable, UpperAndLowerInPlace) {
  // The brace is the code right after z and must stay, as must 0x91, which has no other case in
  // the table.
  std::string s = "abc\x82\x84\x91\xA4xyz{";
  StrUpper(s.data(), static_cast<int16_t>(s.size()));
  EXPECT_EQ(s, "ABCE\x8E\x91\xA5XYZ{");
  std::string t = "ABC\x80\x8E\x90\x92\x9A\xA5";
  StrLower(t.data(), static_cast<int16_t>(t.size()));
  EXPECT_EQ(t, "abc\x87\x84\x82\x92\x81\xA4");
  std::string u = "ABC";
  StrLower(u.data(), 0);
  EXPECT_EQ(u, "ABC");
}

// The bar marks the shortest accepted form: with FULL|_SCREEN, ful is too short, and whatever
// follows full must agree with the rest, so fullx fails. The text is folded to upper case but the
// pattern is not, which is why abc does not match abc. Either separator in the pattern may be left
// out or typed as the other one, and extra separators in the text are passed over. Blanks around
// the text are ignored, blanks inside it are not.
TEST(MatchKeyword, AcceptedAndRejectedForms) {
  struct Row {
    const char* pattern;
    std::string text;
    bool match;
  } rows[] = {
      {"FULL|_SCREEN", "full", true},       {"FULL|_SCREEN", "FULL", true},
      {"FULL|_SCREEN", "fullscreen", true}, {"FULL|_SCREEN", "full_screen", true},
      {"FULL|_SCREEN", "full-screen", true}, {"FULL|_SCREEN", "FULLSC", true},
      {"FULL|_SCREEN", "Full_S", true},     {"FULL|_SCREEN", "ful", false},
      {"FULL|_SCREEN", "fullx", false},     {"FULL|_SCREEN", "full screen", false},
      {"FULL|_SCREEN", "fullscreens", false}, {"FULL|_SCREEN", "FULLSCR", true},
      {"/H|ELP", "/h", true},               {"/H|ELP", "/He", true},
      {"/H|ELP", "/HELP", true},            {"/H|ELP", "/helpme", false},
      {"/H|ELP", "/x", false},              {"/H|ELP", "H", false},
      {"TEXT_W|INDOW", "textw", true},      {"TEXT_W|INDOW", "text-w", true},
      {"TEXT_W|INDOW", "TEXT_WINDOW", true}, {"TEXT_W|INDOW", "text_win", true},
      {"TEXT_W|INDOW", "text", false},      {"DEB|UG", "  deb ", true},
      {"DEB|UG", "_debug", true},           {"DEB|UG", "debug-", true},
      {"DEB|UG", "-DEBUG", true},           {"DEB|UG", "de", false},
      {"DEBUG", "deb", false},              {"DEBUG", "de-bug", true},
      {"|X", "   ", true},                  {"|X", "", false},
      {"", "x", false},                     {"abc", "abc", false},
      {"\x9A", "\x81", true},               {"E", "\x82", true},
      {"?", "?", true},                     {"?", "??", false},
      {"PA|RMS", "PARMS(X)", false},        {"PA|RMS", "pa rms", false},
      {"FS", "f s", false},                 {"N|EIN", "ne", true},
      {"TEXT-W|INDOW", "textw", true},      {"TEXT-W|INDOW", "text_win", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MatchKeyword(LText(r.pattern, static_cast<int>(std::strlen(r.pattern))), T(r.text)),
              r.match)
        << r.pattern << " / " << r.text;
  }
}

TEST(MatchKeyword, RuleOrderBarBeforeSeparators) {
  // The bar is taken before the pattern separator that follows it, and pattern separators
  // before text separators: a text that ends on a separator after the bar is still accepted.
  EXPECT_TRUE(MatchKeyword("AB|_CD", "ab_"));
  // Here the separator stands before the bar, and a hyphen in the text satisfies the underscore.
  EXPECT_TRUE(MatchKeyword("AB_|CD", "ab-"));
  // The C before the bar is required, so a text that ends on the separator is too short.
  EXPECT_FALSE(MatchKeyword("AB_C|D", "ab_"));
}

TEST(StripKeywordMarks, RemovesBarsAndCuts) {
  LSTRING<32> big;
  // Only the bar goes; the underscore belongs to the keyword as shown. The cut counts the
  // characters kept.
  StripKeywordMarks("TEXT_W|INDOW", big);
  EXPECT_EQ(S(big), "TEXT_WINDOW");
  LSTRING<4> small;
  StripKeywordMarks("TEXT_W|INDOW", small);
  EXPECT_EQ(S(small), "TEXT");
}

}  // namespace
