// The command-line syntax processor: conversion, keywords, subfields, positional readers,
// with their diagnostics and where they leave the position.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clsproc/clsproc.h"
#include "tests/support/capture.h"
#include "tests/support/harness.h"
#include "tests/support/prompt.h"
#include "tests/support/lstr.h"

namespace {

using kt::T;
using kt::S;

// Checks the command-line processor through the globals it works on: the line in ClsText, the
// 1-based position in ClsPos and the last matched keyword in ClsKeyword. Load sets the first two
// but leaves ClsKeyword alone, so a subfield case loads a line, matches its keyword and only then
// reads, since the reader starts at the position and names the keyword in its diagnostic.
// Diagnostics are captured and compared as whole texts. The prompting cases run the harness at a
// pseudo-terminal instead and compare what it shows and prints.
void Load(const std::string& line) {
  StrAssign(T(line), ClsText);
  ClsPos = 1;
}

// Digits are taken in the radix before "#", 2 to 36: 16#ff is 15 * 16 + 15 = 255 and 36#zz is 35 *
// 36 + 35 = 1295. A sign, a radix or blanks without digits give 0, but an empty text is refused.
// The magnitude may not pass 2147483647 with either sign, so -2147483648 is refused too. Tabs
// count as blanks here, a carriage return does not.
TEST(DecodeNumber, StatesSignsAndRadixNotation) {
  struct Row {
    std::string text;
    bool ok;
    int32_t value;
  } rows[] = {
      {"  42", true, 42}, {"+7", true, 7}, {"-15", true, -15}, {"- 5", false, 0}, {"5 6", false, 0},
      {"12X", false, 0}, {"ff", false, 0}, {"16#ff", true, 255}, {"36#Z", true, 35},
      {"37#1", false, 0}, {"1#1", false, 0}, {"16#1#2", false, 0}, {"-16#FF", true, -255},
      {"2#101", true, 5}, {"#FF", false, 0}, {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"-2147483648", false, 0}, {"-", true, 0}, {"+", true, 0},
      {"", false, 0}, {"   ", true, 0}, {"16#", true, 0}, {"\t9\t", true, 9}, {"+-1", false, 0},
      {"1\r", false, 0}, {"00012", true, 12}, {"2#2", false, 0}, {"36#zz", true, 1295},
      {"16#7FFFFFFF", true, 2147483647}, {"16#80000000", false, 0},
  };
  for (const Row& r : rows) {
    // A value no row expects, so that a refused text is seen to leave the variable untouched.
    int32_t v = 12345;
    EXPECT_EQ(ClsDecodeNumber(T(r.text), v), r.ok) << "[" << r.text << "]";
    EXPECT_EQ(v, r.ok ? r.value : 12345) << "[" << r.text << "]";
  }
}

// Case, outer blanks and underscores do not matter and a word may be shortened, as "ne" shows, but
// extra characters spoil it: "yess" and "10" are no boolean words.
TEST(BooleanWord, FourLanguages) {
  struct Row {
    std::string text;
    bool isWord, value;
  } rows[] = {
      {"y", true, true}, {"Yes", true, true}, {"ja", true, true}, {"OUI", true, true},
      {"o", true, true},
      {"t", true, true}, {"1", true, true}, {"-1", true, true}, {"n", true, false},
      {"No", true, false}, {"non", true, false}, {"NEIN", true, false}, {"ne", true, false},
      {"f", true, false}, {"0", true, false}, {" true ", true, true}, {"_FALSE_", true, false},
      {"yess", false, false}, {"2", false, false}, {"ok", false, false}, {"10", false, false},
      {"", false, false},
  };
  for (const Row& r : rows) {
    // Starts as the opposite of the expected value, so a reader that answers true without storing
    // anything fails.
    bool v = !r.value;
    EXPECT_EQ(ClsBooleanWord(T(r.text), v), r.isWord) << r.text;
    if (r.isWord) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
}

// The same string takes a shorter text after a longer one, which shows that the old contents are
// replaced, not appended to.
TEST(FormatDecimal, MinimalWidth) {
  LSTRING<32> t;
  ClsFormatDecimal(-5, t);
  EXPECT_EQ(S(t), "-5");
  ClsFormatDecimal(65535, t);
  EXPECT_EQ(S(t), "65535");
  ClsFormatDecimal(0, t);
  EXPECT_EQ(S(t), "0");
}

// A doubled delimiter stands for one, and the other quote character is plain text. The position
// ends just past the closing quote: 'a''b' has 6 characters, so 7. With a capacity of 3, 'abcdef'
// is cut to "abc" but still scanned to its end, position 9.
TEST(ScanQuoted, DelimitersDoublingAndCapacity) {
  struct Row {
    std::string text;
    int cap;
    bool ok;
    std::string value;
    int16_t pos;
  } rows[] = {
      {"'a''b'", 127, true, "a'b", 7}, {"\"it's\"", 127, true, "it's", 7},
      {"'abc", 127, false, "", 1}, {"'abc'def", 127, true, "abc", 6},
      {"'abcdef'", 3, true, "abc", 9}, {"  \"\"", 127, true, "", 5}, {"''", 127, true, "", 3},
      {"abc", 127, false, "", 1}, {"", 127, false, "", 1}, {"\"a\"\"\"", 127, true, "a\"", 6},
  };
  for (const Row& r : rows) {
    LSTRING<127> d;
    // A view of the same buffer with the row's smaller capacity, so one string type serves for
    // each row.
    LStrVar dv(&d.len, d.chars, static_cast<int16_t>(r.cap));
    int16_t pos = 1;
    EXPECT_EQ(ClsScanQuoted(T(r.text), pos, dv), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(S(dv), r.value) << r.text;
      EXPECT_EQ(pos, r.pos) << r.text;
    }
  }
}

TEST(AtEnd, BlanksOnlyAndExtraParameters) {
  Load("   ");
  EXPECT_TRUE(ClsAtEnd());
  EXPECT_EQ(kt::Captured([] { EXPECT_TRUE(ClsCheckEnd()); }), "");
  Load("");
  EXPECT_TRUE(ClsAtEnd());
  Load("A  X Y");
  ClsPos = 2;
  std::string out = kt::Captured([] { EXPECT_FALSE(ClsCheckEnd()); });
  EXPECT_EQ(out, "EXTRA PARAMETERS ON COMMAND LINE: \"X Y\"\n");
  // The blanks at 2 and 3 are passed, which leaves the position on the X.
  EXPECT_EQ(ClsPos, 4);
}

// The part before "|" is required and the rest may be shortened. Hyphens and underscores in the
// word are ignored, a slash is not, so "H" does not match "/H|ELP". A match also passes the blanks
// after the token: in "  ?  y" it ends on the y at 6. A mismatch leaves the position at 1, so the
// next keyword can be tried on the same token.
TEST(Keywords, TestKeywordComparesTheWholeToken) {
  struct Row {
    std::string line;
    const char* pattern;
    bool match;
    int16_t pos;
  } rows[] = {
      {"FULL x", "FULL|_SCREEN", true, 6}, {"FULLSCR", "FULL|_SCREEN", true, 8},
      {"full-screen", "FULL|_SCREEN", true, 12}, {"fullscreen", "FULL|_SCREEN", true, 11},
      {"FUL", "FULL|_SCREEN", false, 1}, {"-DEBUG", "DEB|UG", true, 7}, {"_debug", "DEB|UG", true, 7},
      {"/h", "/H|ELP", true, 3}, {"H", "/H|ELP", false, 1}, {"PARMS(X)", "PA|RMS", false, 1},
      {"  ?  y", "?", true, 6}, {"", "?", false, 1},
  };
  for (const Row& r : rows) {
    Load(r.line);
    EXPECT_EQ(ClsTestKeyword(LText(r.pattern, static_cast<int>(std::strlen(r.pattern)))), r.match)
        << r.line;
    EXPECT_EQ(ClsPos, r.pos) << r.line;
  }
}

// The position stops right after the keyword, on the "(" or on a blank before it, for the subfield
// reader to go on from. A keyword with no subfield still matches; it is the reader that refuses it
// later.
TEST(Keywords, WithSubfieldStopsAtTheParenthesis) {
  struct Row {
    std::string line;
    bool match;
    int16_t pos;
  } rows[] = {{"PARMS(/C x)", true, 6}, {"PA(abc)", true, 3}, {"parms(abc)", true, 6},
              {"P-A-R-M-S(abc)", true, 10}, {"P(abc)", false, 1}, {"PARMSX(abc)", false, 1},
              {"  PARMS (x)", true, 8}, {"PARMS", true, 6}, {"   ", false, 1}};
  for (const Row& r : rows) {
    Load(r.line);
    // Cleared for each row, or a keyword stored by an earlier match would hide that a failed test
    // stores none.
    ClsKeyword.len = 0;
    EXPECT_EQ(ClsTestKeywordWithSubfield("PA|RMS"), r.match) << r.line;
    EXPECT_EQ(ClsPos, r.pos) << r.line;
    EXPECT_EQ(std::string(ClsKeyword.chars, ClsKeyword.len), r.match ? "PA|RMS" : "") << r.line;
  }
  Load("X");
  EXPECT_TRUE(ClsTestKeywordWithSubfield("X|_A_VERY_LONG_KEYWORD"));
  // The pattern has 22 characters and is kept cut to 16, though the match itself succeeded.
  EXPECT_EQ(ClsKeyword.len, 16);
}

struct Subfield {
  std::string line;
  bool ok;
  std::string value;
  // Where the read leaves ClsPos; a refused subfield stays at 6, just behind PARMS.
  int16_t pos;
  std::string diagnostic;
};

void CheckStringSubfields(const std::vector<Subfield>& rows) {
  for (const Subfield& r : rows) {
    Load(r.line);
    // Stops the run on a mismatch, since the reader would otherwise start at the wrong place and
    // name another keyword.
    ASSERT_TRUE(ClsTestKeywordWithSubfield("PA|RMS")) << r.line;
    LSTRING<127> v;
    // Known contents, to show that a refused subfield does not change the destination.
    StrAssign("old", v);
    bool ok = false;
    std::string out = kt::Captured([&] { ok = ClsGetSubfieldString(v); });
    EXPECT_EQ(ok, r.ok) << r.line;
    EXPECT_EQ(S(v), r.ok ? r.value : "old") << r.line;
    EXPECT_EQ(ClsPos, r.pos) << r.line;
    EXPECT_EQ(out, r.diagnostic) << r.line;
  }
}

const std::string kBadSubfield = "INVALID SUBFIELD VALUE SPECI" "FICATION FOR KEYWORD PARAMETER ";
// Must follow kBadSubfield, as globals of one file are initialised in the order of their
// definitions.
const std::string kBadSpec = kBadSubfield + "\"PARMS\"\n";

// A missing ")" is accepted at the end of the line, an unclosed quote is not. Quotes let a value
// hold ")", and only blanks may stand between the closing quote and the parenthesis. In "PARMS(/C
// x.cmd)" the ")" is character 15, so the position ends at 16.
TEST(Subfields, StringValues) {
  CheckStringSubfields({
      {"PARMS(/C x.cmd)", true, "/C x.cmd", 16, ""},
      {"PARMS ( abc )", true, "abc", 14, ""},
      {"PARMS( a  b )", true, "a  b", 14, ""},
      {"PARMS('a)b')", true, "a)b", 13, ""},
      {"PARMS(\"it\"\"s\")", true, "it\"s", 15, ""},
      {"PARMS(abc", true, "abc", 10, ""},
      {"PARMS()", true, "", 8, ""},
      {"PARMS(", true, "", 7, ""},
      {"PARMS(abc) X", true, "abc", 11, ""},
      {"PARMS", false, "", 6, kBadSpec},
      {"PARMS('abc)", false, "", 6, kBadSpec},
      {"PARMS('abc' x)", false, "", 6, kBadSpec},
      {"PARMS x", false, "", 6, kBadSpec},
  });
}

TEST(Subfields, TokensNumbersAndBooleans) {
  // Loads the line, matches COUNT and returns the diagnostic the reader wrote, empty when it wrote
  // none.
  auto run = [](const std::string& line, auto&& read) {
    Load(line);
    EXPECT_TRUE(ClsTestKeywordWithSubfield("CO|UNT"));
    return kt::Captured(read);
  };
  LSTRING<8> tok;
  EXPECT_EQ(run("COUNT( 12 )", [&] { EXPECT_TRUE(ClsGetSubfieldToken(tok)); }), "");
  EXPECT_EQ(S(tok), "12");
  EXPECT_EQ(run("COUNT(1 2)", [&] { EXPECT_FALSE(ClsGetSubfieldToken(tok)); }),
            kBadSubfield + "\"COUNT\"\n");
  EXPECT_EQ(ClsPos, 6);  // a malformed subfield moves nothing

  int16_t i = 7;
  EXPECT_EQ(run("COUNT(40000) X", [&] { EXPECT_FALSE(ClsGetSubfieldInteger(i)); }),
            "VALUE OUT OF RANGE FOR KEYWORD PARAMETER \"COUNT\"\n");
  EXPECT_EQ(i, 7);
  EXPECT_EQ(ClsPos, 13);  // a well-formed subfield is consumed even so
  run("COUNT(-32768)", [&] { EXPECT_TRUE(ClsGetSubfieldInteger(i)); });
  EXPECT_EQ(i, -32768);
  uint16_t w = 7;
  EXPECT_EQ(run("COUNT(-1)", [&] { EXPECT_FALSE(ClsGetSubfieldWord(w)); }),
            "VALUE OUT OF RANGE FOR KEYWORD PARAMETER \"COUNT\"\n");
  run("COUNT(16#FFFF)", [&] { EXPECT_TRUE(ClsGetSubfieldWord(w)); });
  EXPECT_EQ(w, 65535);
  int32_t l = 7;
  EXPECT_EQ(run("COUNT(12X)", [&] { EXPECT_FALSE(ClsGetSubfieldLongInt(l)); }),
            "INVALID NUMERIC SUBFIELD VALUE \"12X\" FOR KEYWORD PARAMETER \"COUNT\"\n");
  EXPECT_EQ(ClsPos, 11);
  EXPECT_EQ(run("COUNT()", [&] { EXPECT_FALSE(ClsGetSubfieldLongInt(l)); }),
            "INVALID NUMERIC SUBFIELD VALUE \"\" FOR KEYWORD PARAMETER \"COUNT\"\n");
  EXPECT_EQ(l, 7);
  std::string forty(40, '9');
  // The text is cut to 32 characters in the diagnostic.
  EXPECT_EQ(run("COUNT(" + forty + ")", [&] { EXPECT_FALSE(ClsGetSubfieldLongInt(l)); }),
            "INVALID NUMERIC SUBFIELD VALUE \"" + forty.substr(0, 32) +
                "\" FOR KEYWORD PARAMETER \"COUNT\"\n");
  bool b = false;
  run("COUNT(oui)", [&] { EXPECT_TRUE(ClsGetSubfieldBoolean(b)); });
  EXPECT_TRUE(b);
  run("COUNT(n)", [&] { EXPECT_TRUE(ClsGetSubfieldBoolean(b)); });
  EXPECT_FALSE(b);
  EXPECT_EQ(run("COUNT(maybe)", [&] { EXPECT_FALSE(ClsGetSubfieldBoolean(b)); }),
            "INVALID BOOLEAN SUBFIELD VALUE \"maybe\" FOR KEYWORD PARAMETER \"COUNT\"\n");
}

TEST(Subfields, WithoutAKeywordTheNameIsEmpty) {
  // ClsKeyword outlives a test, so without this the diagnostic could name a keyword matched
  // earlier.
  ClsKeyword.len = 0;
  Load("(x");
  LSTRING<8> tok;
  EXPECT_EQ(kt::Captured([&] { EXPECT_TRUE(ClsGetSubfieldToken(tok)); }), "");
  Load("x");
  EXPECT_EQ(kt::Captured([&] { EXPECT_FALSE(ClsGetSubfieldToken(tok)); }),
            kBadSubfield + "\"\"\n");
}

TEST(Keywords, UnidentifiedAndWriteKeyword) {
  Load("  XYZ(1) more");
  // The leading blanks are dropped and the token runs to the next blank, parentheses included.
  EXPECT_EQ(kt::Captured(ClsUnidentifiedKeyword), "UNIDENTIFIED KEYWORD PARAMETER \"XYZ(1)\"\n");
  EXPECT_EQ(ClsPos, 1);
  Load("text_w");
  ASSERT_TRUE(ClsTestKeywordWithSubfield("TEXT_W|INDOW"));
  // The "|" is left out, and the name appears as in the pattern, not as typed in lower case.
  EXPECT_EQ(kt::Captured(ClsWriteKeyword), "TEXT_WINDOW");
}

TEST(Positional, FromTheCommandLine) {
  Load("abc def");
  LSTRING<127> tok;
  EXPECT_TRUE(ClsGetToken("NAME", tok));
  EXPECT_EQ(S(tok), "abc");
  EXPECT_EQ(ClsPos, 5);
  LSTRING<2> small;
  EXPECT_TRUE(ClsGetToken("NAME", small));
  // The token is cut to the capacity of 2, yet consumed whole: the line has 7 characters and the
  // position goes to 8.
  EXPECT_EQ(S(small), "de");
  EXPECT_EQ(ClsPos, 8);

  // One line serves a chain of readers, each starting where the one before stopped, so the order
  // of the calls must follow the order of the words.
  Load("12X -1 70000 ja 'abc def' x abc");
  int16_t i = 5;
  EXPECT_EQ(kt::Captured([&] { EXPECT_FALSE(ClsGetInteger("COUNT", i)); }),
            "INVALID NUMERIC VALUE \"12X\" FOR PARAMETER \"COUNT\"\n");
  EXPECT_EQ(ClsPos, 5);  // the token is consumed even though it is no number
  uint16_t w = 5;
  EXPECT_EQ(kt::Captured([&] { EXPECT_FALSE(ClsGetWord("SIZE", w)); }),
            "NUMERIC VALUE (WORD TYPE) OUT OF RANGE FOR PARAMETER \"SIZE\"\n");
  EXPECT_EQ(kt::Captured([&] { EXPECT_FALSE(ClsGetInteger("COUNT", i)); }),
            "INTEGER VALUE OUT OF RANGE FOR PARAMETER \"COUNT\"\n");
  EXPECT_EQ(i, 5);
  bool b = false;
  EXPECT_TRUE(ClsGetBoolean("FLAG", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(ClsGetString("TITLE", tok));
  EXPECT_EQ(S(tok), "abc def");
  EXPECT_EQ(ClsText.chars[ClsPos - 1], ' ');  // on the blank before x
  EXPECT_TRUE(ClsGetToken("NAME", tok));
  // On the command line a string must be quoted; an unquoted one is accepted only as the answer to
  // a prompt.
  EXPECT_EQ(kt::Captured([&] { EXPECT_FALSE(ClsGetString("TITLE", tok)); }),
            "INVALID VALUE FOR STRING PARAMETER \"TITLE\"\n");
  EXPECT_EQ(ClsText.chars[ClsPos - 1], 'a');  // left on the first non-blank

  Load("99999999999999999999999999999999999999999");
  int32_t l = 3;
  EXPECT_EQ(kt::Captured([&] { EXPECT_FALSE(ClsGetLongInt("BIG", l)); }),
            "INVALID NUMERIC VALUE \"" + std::string(32, '9') + "\" FOR PARAMETER \"BIG\"\n");
  EXPECT_EQ(l, 3);
}


// A positional reader prompting at a pseudo-terminal: what it writes after the typed answer.
std::string Answer(std::vector<std::string> args, const std::string& prompt,
                   const std::string& typed, const std::string& line = "") {
  // The harness expects its mode first, then the reader, the parameter name and perhaps a default.
  args.insert(args.begin(), "cls");
  return kt::AnswerAtTerminal(args, prompt, typed, line);
}

// Blanks around the answer are dropped, but one inside makes it invalid, and an empty answer
// without a default is a missing parameter. The position stays at 1, as an answer does not move it
// along the command line.
TEST(Prompt, TokenAnswers) {
  struct Row {
    std::string typed, out;
  } rows[] = {
      {"xyz", "NAME - xyz\ntrue [xyz] pos 1\n"},
      {"  xyz  ", "NAME -   xyz  \ntrue [xyz] pos 1\n"},
      {"x y", "NAME - x y\nINVALID INPUT \"x y\" FOR PARAMETER \"NAME\"\nfalse [] pos 1\n"},
      {"", "NAME - \nMISSING PARAMETER \"NAME\"\nfalse [] pos 1\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Answer({"token", "NAME"}, "NAME - ", r.typed), r.out) << r.typed;
}

// A reader's prompt, the answer typed to it (which the screen shows after the prompt), and
// what the harness writes after it.
struct PromptRow {
  std::vector<std::string> args;
  // The typed text is echoed without its line end, so out begins with the newline.
  std::string prompt, typed, out;
};

void ExpectAnswers(const std::vector<PromptRow>& rows) {
  for (const PromptRow& r : rows)
    EXPECT_EQ(Answer(r.args, r.prompt, r.typed), r.prompt + r.typed + r.out) << r.prompt << r.typed;
}

// The default replaces an empty answer only: after 70000 is refused the harness prints 0, not the
// default 10.
TEST(Prompt, DefaultsShowAndAnswersAreChecked) {
  ExpectAnswers({
      {{"integer", "COUNT", "10"}, "COUNT [10] - ", "", "\ntrue [10] pos 1\n"},  // the default
      {{"integer", "COUNT", "10"}, "COUNT [10] - ", "70000",
       "\nINTEGER VALUE OUT OF RANGE FOR PARAMETER \"COUNT\"\nfalse [0] pos 1\n"},
      {{"boolean", "FLAG", "false"}, "FLAG [FALSE] - ", "ja", "\ntrue [true] pos 1\n"},
      {{"boolean", "FLAG", "false"}, "FLAG [FALSE] - ", "maybe",
       "\nINVALID BOOLEAN VALUE FOR PARAMETER \"FLAG\"\nfalse [false] pos 1\n"},
  });
}

// A quoted answer loses the blanks around its quotes and must have nothing else after them. Unlike
// a token, a string may be answered with an empty line even when it has no default.
TEST(Prompt, StringAnswers) {
  ExpectAnswers({
      // An unquoted line is kept whole, blanks and all.
      {{"string", "TITLE", "abc"}, "TITLE [\"abc\"] - ", "  abc def", "\ntrue [  abc def] pos 1\n"},
      {{"string", "TITLE"}, "TITLE - ", " 'it''s' ", "\ntrue [it's] pos 1\n"},
      {{"string", "TITLE"}, "TITLE - ", "'x' y",
       "\nINVALID INPUT /'x' y/ FOR PARAMETER \"TITLE\"\nfalse [] pos 1\n"},
      {{"string", "TITLE"}, "TITLE - ", "", "\ntrue [] pos 1\n"},  // empty, no default
  });
}

TEST(Prompt, NoPromptWhileTheLineHasAToken) {
  // The line has 2 + 5 + 1 = 8 characters, so the position ends at 9, and the default 5 is neither
  // shown nor used.
  EXPECT_EQ(Answer({"word", "SIZE", "5"}, "", "", "  65535 "), "true [65535] pos 9\n");
}

}  // namespace
