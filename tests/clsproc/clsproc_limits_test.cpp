// The command-line processor at its limits: the bounds of integers and words, the 32-character
// texts of keywords, candidates and boolean subfields, defaults taken by a blank answer, the
// line readers themselves, answers longer than a line, and prompting without a terminal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clsproc/clsproc.h"
#include "syslib/sysenv.h"
#include "tests/support/capture.h"
#include "tests/support/harness.h"
#include "tests/support/prompt.h"

namespace {

LText T(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }

void Load(const std::string& line) {
  StrAssign(T(line), ClsText);
  ClsPos = 1;
}

std::string S(LStrVar v) { return std::string(v.chars, *v.len); }

const std::string kIntRange = "INTEGER VALUE OUT OF RANGE FOR PARAMETER \"N\"\n";
const std::string kWordRange = "NUMERIC VALUE (WORD TYPE) OUT OF RANGE FOR PARAMETER \"N\"\n";
const std::string kSubRange = "VALUE OUT OF RANGE FOR KEYWORD PARAMETER \"COUNT\"\n";

TEST(Limits, PositionalIntegerAndWordBounds) {
  struct Row {
    std::string text;
    bool ok;
    int32_t value;
  };
  const std::vector<Row> integers = {{"-32768", true, -32768}, {"-32769", false, 0},
                                     {"32767", true, 32767},   {"32768", false, 0},
                                     {"0", true, 0},           {"16#7FFF", true, 32767}};
  for (const Row& r : integers) {
    Load(r.text);
    int16_t v = 99;
    std::string out = kt::Captured([&] { EXPECT_EQ(ClsGetInteger("N", v), r.ok) << r.text; });
    EXPECT_EQ(v, r.ok ? r.value : 99) << r.text;
    EXPECT_EQ(out, r.ok ? "" : kIntRange) << r.text;
  }
  const std::vector<Row> words = {{"0", true, 0},         {"-1", false, 0},
                                  {"65535", true, 65535}, {"65536", false, 0},
                                  {"32768", true, 32768}, {"16#FFFF", true, 65535}};
  for (const Row& r : words) {
    Load(r.text);
    uint16_t v = 99;
    std::string out = kt::Captured([&] { EXPECT_EQ(ClsGetWord("N", v), r.ok) << r.text; });
    EXPECT_EQ(v, r.ok ? r.value : 99) << r.text;
    EXPECT_EQ(out, r.ok ? "" : kWordRange) << r.text;
  }
}

TEST(Limits, SubfieldIntegerAndWordBounds) {
  struct Row {
    std::string value;
    bool word, ok;
    int32_t result;
  } rows[] = {
      {"-32768", false, true, -32768}, {"-32769", false, false, 0}, {"32767", false, true, 32767},
      {"32768", false, false, 0},      {"0", true, true, 0},        {"-1", true, false, 0},
      {"65535", true, true, 65535},    {"65536", true, false, 0},
  };
  for (const Row& r : rows) {
    Load("COUNT(" + r.value + ")");
    ASSERT_TRUE(ClsTestKeywordWithSubfield("CO|UNT"));
    int32_t got = 99;
    std::string out = kt::Captured([&] {
      if (r.word) {
        uint16_t w = 99;
        EXPECT_EQ(ClsGetSubfieldWord(w), r.ok) << r.value;
        got = w;
      } else {
        int16_t i = 99;
        EXPECT_EQ(ClsGetSubfieldInteger(i), r.ok) << r.value;
        got = i;
      }
    });
    EXPECT_EQ(got, r.ok ? r.result : 99) << r.value;
    EXPECT_EQ(out, r.ok ? "" : kSubRange) << r.value;
  }
}

// A keyword, a candidate before "(" and a boolean subfield are judged on their first 32
// characters: what follows them is never looked at.
TEST(Limits, KeywordTextsAreCutAt32Characters) {
  const std::string x32(32, 'X');
  const std::string pattern = "X|" + std::string(31, 'X');
  struct Row {
    std::string line;
    bool match;
  } keywords[] = {{x32 + "Y", true}, {x32, true}, {std::string(31, 'X') + "Y", false}};
  for (const Row& r : keywords) {
    Load(r.line + " next");
    EXPECT_EQ(ClsTestKeyword(T(pattern)), r.match) << r.line;
    EXPECT_EQ(ClsPos, r.match ? static_cast<int16_t>(r.line.size() + 2) : 1) << r.line;
    Load(r.line + "(1)");
    ClsKeyword.len = 0;
    EXPECT_EQ(ClsTestKeywordWithSubfield(T(pattern)), r.match) << r.line;
    EXPECT_EQ(ClsPos, r.match ? static_cast<int16_t>(r.line.size() + 1) : 1) << r.line;
  }

  const std::string forty = x32 + "ABCDEFGH";
  Load(forty + " more");
  EXPECT_EQ(kt::Captured(ClsUnidentifiedKeyword),
            "UNIDENTIFIED KEYWORD PARAMETER \"" + x32 + "\"\n");

  struct Bool {
    std::string value;
    bool ok, result;
  } booleans[] = {{"TRUE" + std::string(28, '_') + "X", true, true},
                  {"NO" + std::string(30, '-') + "YES", true, false},
                  {"TRUE" + std::string(27, '_') + "X", false, false}};
  for (const Bool& b : booleans) {
    Load("FLAG(" + b.value + ")");
    ASSERT_TRUE(ClsTestKeywordWithSubfield("FL|AG"));
    bool v = !b.result;
    std::string out = kt::Captured([&] { EXPECT_EQ(ClsGetSubfieldBoolean(v), b.ok) << b.value; });
    if (b.ok) {
      EXPECT_EQ(v, b.result) << b.value;
      EXPECT_EQ(out, "") << b.value;
    } else {
      EXPECT_EQ(out, "INVALID BOOLEAN SUBFIELD VALUE \"" + b.value.substr(0, 32) +
                         "\" FOR KEYWORD PARAMETER \"FLAG\"\n");
    }
  }
}

TEST(Limits, ReadCommandLineStartsAtTheFirstCharacter) {
  Load("old text");
  ClsPos = 7;
  ClsReadCommandLine();
  LSTRING<127> arguments;
  EnvGetArguments(arguments);
  EXPECT_EQ(std::string(ClsText.chars, ClsText.len), S(arguments));
  EXPECT_EQ(ClsPos, 1);

  kt::Result r = kt::Harness({"args", std::string(150, 'a')});
  EXPECT_EQ(r.out, "[args " + std::string(122, 'a') + "]\n");  // cut to 127
}


TEST(Limits, ReadKeyboardLineStartsAtTheFirstCharacter) {
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "clskeyboard"};
  o.terminal = true;
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  kt::Type(p, "  typed words\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.ttyText, "  typed words\n");
  EXPECT_EQ(p.outText, "[  typed words] pos 1\n");
}

TEST(Limits, ABlankAnswerTakesTheDefault) {
  struct Row {
    std::vector<std::string> args;
    std::string prompt, typed, result;
  } rows[] = {
      {{"token", "NAME", "xyz"}, "NAME [xyz] - ", "   ", "true [xyz] pos 1"},
      {{"string", "TITLE", "a b"}, "TITLE [\"a b\"] - ", "  ", "true [a b] pos 1"},
      {{"string", "TITLE", "a b"}, "TITLE [\"a b\"] - ", "", "true [a b] pos 1"},
      {{"long", "BIG", "100000"}, "BIG [100000] - ", " ", "true [100000] pos 1"},
      {{"long", "BIG", "-70000"}, "BIG [-70000] - ", "", "true [-70000] pos 1"},
      {{"integer", "N", "-32768"}, "N [-32768] - ", "", "true [-32768] pos 1"},
      {{"word", "SIZE", "65535"}, "SIZE [65535] - ", "", "true [65535] pos 1"},
      {{"word", "SIZE", "40000"}, "SIZE [40000] - ", "  ", "true [40000] pos 1"},
      {{"boolean", "FLAG", "true"}, "FLAG [TRUE] - ", "", "true [true] pos 1"},
      {{"boolean", "FLAG", "false"}, "FLAG [FALSE] - ", " ", "true [false] pos 1"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> args = {"cls"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    EXPECT_EQ(kt::AnswerAtTerminal(args, r.prompt, r.typed), r.prompt + r.typed + "\n" + r.result + "\n")
        << r.prompt;
  }
}

TEST(Limits, AStringReaderWithOnlyBlanksLeftPrompts) {
  EXPECT_EQ(kt::AnswerAtTerminal({"cls", "string", "TITLE", "d"}, "TITLE [\"d\"] - ", "'x y'", "    "),
            "TITLE [\"d\"] - 'x y'\ntrue [x y] pos 5\n");
}

// The answer holds 127 characters: the keys beyond are refused with a bell and never shown.
TEST(Limits, AnAnswerStopsAt127Characters) {
  std::string typed(140, 'q');
  EXPECT_EQ(kt::AnswerAtTerminal({"cls", "string", "TITLE"}, "TITLE - ", typed),
            "TITLE - " + std::string(127, 'q') + std::string(13, '\a') + "\ntrue [" +
                std::string(127, 'q') + "] pos 1\n");
}

TEST(Limits, APromptWithoutATerminalIsAProgramError) {
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "cls", "token", "NAME"};
  o.in = kt::Io::DevNull;
  o.env = {"CLSLINE="};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 126);
  EXPECT_EQ(p.errText, "NAME - ");  // without a terminal, the screen is standard error
  EXPECT_EQ(p.outText.rfind("\nProgram error in module SYSCTL, RC = ", 0), 0u) << p.outText;
}

}  // namespace
