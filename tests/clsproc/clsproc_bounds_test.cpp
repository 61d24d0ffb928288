// The command-line processor never reads before its text, and a default of -2147483648
// (which no text converts to) is taken as it is.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clsproc/clsproc.h"
#include "tests/support/capture.h"
#include "tests/support/harness.h"
#include "tests/support/prompt.h"

namespace {

void Load(const std::string& line, int16_t pos) {
  StrAssign(LText(line.data(), static_cast<int>(line.size())), ClsText);
  ClsPos = pos;
}

TEST(PositionBelowOne, CountsAsTheStart) {
  for (int16_t pos : {0, -1, -32768}) {
    LSTRING<16> dest;
    LText source("'ab'");
    int16_t p = pos;
    EXPECT_TRUE(ClsScanQuoted(source, p, dest)) << pos;
    EXPECT_EQ(std::string(dest.chars, dest.len), "ab");
    EXPECT_EQ(p, 5);
    LText none("", 0);
    p = pos;
    EXPECT_FALSE(ClsScanQuoted(none, p, dest)) << pos;

    Load("X Y", pos);
    EXPECT_EQ(kt::Captured([] { EXPECT_FALSE(ClsCheckEnd()); }),
              "EXTRA PARAMETERS ON COMMAND LINE: \"X Y\"\n");
    EXPECT_EQ(ClsPos, 1);
    Load("", pos);
    EXPECT_EQ(kt::Captured([] { EXPECT_TRUE(ClsCheckEnd()); }), "");
    Load("  ", pos);
    EXPECT_TRUE(ClsAtEnd());
    EXPECT_EQ(ClsPos, 3);
  }
}


// A reader in a process of its own, prompting at a pseudo-terminal: what it writes after
// the typed answer.
std::string Answer(std::vector<std::string> args, const std::string& prompt, const std::string& typed,
                   const std::string& line = "") {
  args.insert(args.begin(), "cls");
  return kt::AnswerAtTerminal(args, prompt, typed, line);
}

TEST(LowestLongDefault, AnEmptyAnswerTakesIt) {
  const std::string low = "-2147483648";
  const std::string prompt = "LOW [" + low + "] - ";
  EXPECT_EQ(Answer({"long", "LOW", low}, prompt, ""), prompt + "\ntrue [" + low + "] pos 1\n");
  EXPECT_EQ(Answer({"long", "LOW", low}, prompt, "  "), prompt + "  \ntrue [" + low + "] pos 1\n");
  EXPECT_EQ(Answer({"long", "LOW", low}, prompt, "12"), prompt + "12\ntrue [12] pos 1\n");
  // On the command line the text is still no number.
  EXPECT_EQ(Answer({"long", "LOW", low}, "", "", low),
            "INVALID NUMERIC VALUE \"" + low + "\" FOR PARAMETER \"LOW\"\nfalse [0] pos 12\n");
  // Any other default goes through the text as before.
  EXPECT_EQ(Answer({"long", "LOW", "-2147483647"}, "LOW [-2147483647] - ", ""),
            "LOW [-2147483647] - \ntrue [-2147483647] pos 1\n");
}

}  // namespace
