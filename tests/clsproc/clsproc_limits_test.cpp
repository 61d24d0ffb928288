// The command-line processor at its limits: the bounds of integers and words, the 32-character
// texts of keywords, candidates, numbers and boolean subfields (a longer one is never taken
// for its first part), a string reader that answers false, defaults taken by a blank answer,
// the line readers themselves, answers longer than a line, and prompting without a terminal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clsproc/clsproc.h"
#include "syslib/sysenv.h"
#include "tests/support/capture.h"
#include "tests/support/harness.h"
#include "tests/support/lstr.h"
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

// The lengths every text is tried at: below, at and above its capacity of 32, and far beyond.
const int kLengths[] = {31, 32, 33, 120};

// A text of the given length: the start, then fill characters.
std::string Padded(const std::string& start, char fill, int length) {
  return start + std::string(static_cast<size_t>(length) - start.size(), fill);
}

// A keyword and a candidate before "(" are judged whole: up to 32 characters they match as
// MatchKeyword says, beyond that never, also when their first 32 characters would.
TEST(Limits, KeywordsLongerThan32CharactersMatchNothing) {
  struct Row {
    std::string word;
    bool match;
  };
  std::vector<Row> rows;
  for (int n : kLengths) rows.push_back({Padded("DEB", '-', n), n <= 32});
  rows.push_back({"DEB" + std::string(29, '-') + "zz", false});  // its first 32 match
  rows.push_back({"deb" + std::string(28, '_') + "UG", false});   // the whole keyword, in 33
  for (const Row& r : rows) {
    Load(r.word + " next");
    EXPECT_EQ(ClsTestKeyword("DEB|UG"), r.match) << r.word.size();
    EXPECT_EQ(ClsPos, r.match ? static_cast<int16_t>(r.word.size() + 2) : 1) << r.word.size();
    Load(r.word + "(1)");
    ClsKeyword.len = 0;
    EXPECT_EQ(ClsTestKeywordWithSubfield("DEB|UG"), r.match) << r.word.size();
    EXPECT_EQ(ClsPos, r.match ? static_cast<int16_t>(r.word.size() + 1) : 1) << r.word.size();
    EXPECT_EQ(ClsKeyword.len, r.match ? 6 : 0) << r.word.size();
  }
  // The diagnostic for a word no test took shows it cut to 32 characters.
  for (int n : kLengths) {
    std::string word = Padded("W", 'x', n);
    Load(word + " more");
    EXPECT_EQ(kt::Captured(ClsUnidentifiedKeyword),
              "UNIDENTIFIED KEYWORD PARAMETER \"" + word.substr(0, 32) + "\"\n")
        << n;
  }
}

const std::string kBadNumber = "INVALID NUMERIC VALUE \"";
const std::string kBadSubNumber = "INVALID NUMERIC SUBFIELD VALUE \"";
const std::string kBadSubBoolean = "INVALID BOOLEAN SUBFIELD VALUE \"";

// A number's text of more than 32 characters is no number, never the number its first 32
// characters make: the reader writes its diagnostic (with those 32) and answers false.
TEST(Limits, NumbersLongerThan32CharactersAreInvalid) {
  struct Row {
    std::string text;
    bool ok;
  };
  std::vector<Row> rows;
  for (int n : kLengths) rows.push_back({Padded("", '0', n - 1) + "5", n <= 32});
  rows.push_back({std::string(31, '0') + "500000000", false});  // its first 32 are 5
  rows.push_back({std::string(31, '0') + "12", false});         // its first 32 are 1
  for (const Row& r : rows) {
    const std::string shown = r.text.substr(0, 32);
    const std::string positional = r.ok ? "" : kBadNumber + shown + "\" FOR PARAMETER \"N\"\n";
    const std::string subfield =
        r.ok ? "" : kBadSubNumber + shown + "\" FOR KEYWORD PARAMETER \"COUNT\"\n";
    // Positional, from the line: long integer, integer and word.
    int32_t l = 7;
    Load(r.text);
    EXPECT_EQ(kt::Captured([&] { EXPECT_EQ(ClsGetLongInt("N", l), r.ok) << r.text; }), positional);
    EXPECT_EQ(l, r.ok ? 5 : 7) << r.text;
    int16_t i = 7;
    Load(r.text);
    EXPECT_EQ(kt::Captured([&] { EXPECT_EQ(ClsGetInteger("N", i), r.ok) << r.text; }), positional);
    EXPECT_EQ(i, r.ok ? 5 : 7) << r.text;
    uint16_t w = 7;
    Load(r.text);
    EXPECT_EQ(kt::Captured([&] { EXPECT_EQ(ClsGetWordDefault("N", 9, w), r.ok) << r.text; }),
              positional);
    EXPECT_EQ(w, r.ok ? 5 : 7) << r.text;
    EXPECT_EQ(ClsPos, static_cast<int16_t>(r.text.size() + 1));  // consumed all the same
    // Subfields: long integer, integer and word.
    auto sub = [&](auto&& read) {
      Load("COUNT(" + r.text + ")");
      EXPECT_TRUE(ClsTestKeywordWithSubfield("CO|UNT"));
      std::string out = kt::Captured(read);
      EXPECT_EQ(ClsPos, static_cast<int16_t>(r.text.size() + 8)) << r.text;
      return out;
    };
    l = 7;
    EXPECT_EQ(sub([&] { EXPECT_EQ(ClsGetSubfieldLongInt(l), r.ok) << r.text; }), subfield);
    EXPECT_EQ(l, r.ok ? 5 : 7) << r.text;
    i = 7;
    EXPECT_EQ(sub([&] { EXPECT_EQ(ClsGetSubfieldInteger(i), r.ok) << r.text; }), subfield);
    EXPECT_EQ(i, r.ok ? 5 : 7) << r.text;
    w = 7;
    EXPECT_EQ(sub([&] { EXPECT_EQ(ClsGetSubfieldWord(w), r.ok) << r.text; }), subfield);
    EXPECT_EQ(w, r.ok ? 5 : 7) << r.text;
  }
}

// The answer to a number's prompt is held to the same length.
TEST(Limits, ANumberAnsweredAtThePromptLongerThan32CharactersIsInvalid) {
  for (int n : {32, 33}) {
    const std::string typed = Padded("", '0', n - 1) + "5";
    const std::string after =
        n <= 32 ? "true [5] pos 1\n"
                : kBadNumber + typed.substr(0, 32) + "\" FOR PARAMETER \"N\"\nfalse [0] pos 1\n";
    EXPECT_EQ(kt::AnswerAtTerminal({"cls", "long", "N"}, "N - ", typed), "N - " + typed + "\n" + after) << n;
  }
}

// A boolean subfield's text is judged up to 32 characters; a positional boolean's, which may
// be as long as the line, whole.
TEST(Limits, BooleanTextsBeyondTheirCapacityAreNoBooleanWords) {
  struct Row {
    std::string text;
    bool ok, value;
  };
  std::vector<Row> rows;
  for (int n : kLengths) rows.push_back({Padded("n", '_', n), n <= 32, false});
  rows.push_back({"n" + std::string(31, '_') + "xx", false, false});  // its first 32 are "n"
  rows.push_back({"TRUE" + std::string(28, '_') + "X", false, false});
  rows.push_back({"ja" + std::string(30, '-'), true, true});
  for (const Row& r : rows) {
    Load("FLAG(" + r.text + ")");
    ASSERT_TRUE(ClsTestKeywordWithSubfield("FL|AG"));
    bool v = !r.value;
    std::string out = kt::Captured([&] { EXPECT_EQ(ClsGetSubfieldBoolean(v), r.ok) << r.text; });
    EXPECT_EQ(v, r.ok ? r.value : !r.value) << r.text;
    EXPECT_EQ(out, r.ok ? "" : kBadSubBoolean + r.text.substr(0, 32) +
                                   "\" FOR KEYWORD PARAMETER \"FLAG\"\n")
        << r.text;
  }
  for (int n : {31, 32, 33, 127}) {
    Load(Padded("y", '-', n));
    bool v = false;
    EXPECT_EQ(kt::Captured([&] { EXPECT_TRUE(ClsGetBoolean("FLAG", v)) << n; }), "");
    EXPECT_TRUE(v) << n;
    Load(Padded("y", '-', n - 1) + "x");
    EXPECT_EQ(kt::Captured([&] { EXPECT_FALSE(ClsGetBoolean("FLAG", v)) << n; }),
              "INVALID BOOLEAN VALUE FOR PARAMETER \"FLAG\"\n");
  }
}

// A string reader that answers false leaves its destination as it was.
TEST(Limits, AnUnclosedQuoteLeavesTheDestinationAsItWas) {
  for (const std::string text : {"'ab", "\"ab''", "'", "  'hello world"}) {
    LSTRING<127> d = kt::L<127>("hello");
    int16_t pos = 1;
    EXPECT_FALSE(ClsScanQuoted(T(text), pos, d)) << text;
    EXPECT_EQ(S(d), "hello") << text;
    EXPECT_EQ(pos, 1) << text;
    Load(text);
    d = kt::L<127>("hello");
    EXPECT_EQ(kt::Captured([&] { EXPECT_FALSE(ClsGetString("TITLE", d)) << text; }),
              "INVALID VALUE FOR STRING PARAMETER \"TITLE\"\n");
    EXPECT_EQ(S(d), "hello") << text;
    Load("PARMS(" + text);
    ASSERT_TRUE(ClsTestKeywordWithSubfield("PA|RMS"));
    d = kt::L<127>("hello");
    kt::Captured([&] { EXPECT_FALSE(ClsGetSubfieldString(d)) << text; });
    EXPECT_EQ(S(d), "hello") << text;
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

// Without a terminal nobody can answer a prompt: the answer is empty, as Ctrl-D on an empty
// line gives it, and each reader judges it so (its default, or the parameter missing); the
// prompt and its line end go to standard error, the screen without a terminal.
TEST(Limits, APromptWithoutATerminalHasAnEmptyAnswer) {
  struct Row {
    std::vector<std::string> args;
    std::string err, out;
  } rows[] = {
      {{"token", "NAME"}, "NAME - \n", "MISSING PARAMETER \"NAME\"\nfalse [] pos 1\n"},
      {{"token", "NAME", "xyz"}, "NAME [xyz] - \n", "true [xyz] pos 1\n"},
      {{"string", "TITLE"}, "TITLE - \n", "true [] pos 1\n"},
      {{"integer", "N", "7"}, "N [7] - \n", "true [7] pos 1\n"},
      {{"boolean", "FLAG"}, "FLAG - \n", "MISSING PARAMETER \"FLAG\"\nfalse [false] pos 1\n"},
  };
  for (const Row& r : rows) {
    kt::SpawnOptions o;
    o.argv = {kt::kHarness, "cls"};
    o.argv.insert(o.argv.end(), r.args.begin(), r.args.end());
    o.in = kt::Io::DevNull;
    o.env = {"CLSLINE="};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));  // in a session of its own: no controlling terminal
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 0) << r.args[1];
    EXPECT_EQ(p.errText, r.err) << r.args[1];
    EXPECT_EQ(p.outText, r.out) << r.args[1];
  }
}

}  // namespace
