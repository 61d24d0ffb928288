// The argument text of a command line and the split of a parameter text into words: the
// words as they were typed, joined by single blanks, and the quoting rule by which a text
// gives back every argv it can express.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os2.h"

namespace {

std::vector<std::string> SplitOf(const std::string& text) {
  char out[4096];
  char* words[64];
  int n = PlatSplitArgs(text.c_str(), out, sizeof out, words, 64);
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.emplace_back(words[i]);
  if (n < 0) v.emplace_back("<overflow>");
  return v;
}

std::string JoinOf(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "prog");
  std::vector<const char*> p;
  for (auto& a : argv) p.push_back(a.c_str());
  char out[4096];
  PlatJoinArgs(static_cast<int>(p.size()), p.data(), out, sizeof out);
  return out;
}

// The words as they were typed, with single blanks between them: a command-line processor
// reads "PARMS(-d /tmp)" typed as one shell word as the user wrote it.
TEST(ArgumentText, JoinIsTheWordsAsTyped) {
  EXPECT_EQ(JoinOf({"sh", "-c", "echo \"hi\"; exit 3"}), "sh -c echo \"hi\"; exit 3");
  EXPECT_EQ(JoinOf({"DEBUG", "ls", "PARMS(-d /tmp)"}), "DEBUG ls PARMS(-d /tmp)");
  EXPECT_EQ(JoinOf({"a", "", "b"}), "a  b");
  EXPECT_EQ(JoinOf({"tab\there"}), "tab\there");
  EXPECT_EQ(JoinOf({}), "");
  // Cut to the room given, a zero byte after it.
  std::vector<const char*> argv = {"prog", "abc", "def"};
  char out[6];
  EXPECT_EQ(PlatJoinArgs(3, argv.data(), out, sizeof out), 5u);
  EXPECT_STREQ(out, "abc d");
  EXPECT_EQ(PlatJoinArgs(3, argv.data(), out, 4), 3u);
  EXPECT_STREQ(out, "abc");
}

TEST(ArgumentText, SplitFollowsTheQuotingRule) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitOf("  a  b "), (V{"a", "b"}));
  EXPECT_EQ(SplitOf("\"\""), (V{""}));
  EXPECT_EQ(SplitOf("x\"a b\"y z"), (V{"xa by", "z"}));
  EXPECT_EQ(SplitOf("\"it\"\"s\""), (V{"it\"s"}));
  EXPECT_EQ(SplitOf("\"open to the end"), (V{"open to the end"}));
  EXPECT_EQ(SplitOf("$HOME *.c a>b ;"), (V{"$HOME", "*.c", "a>b", ";"}));
}

// Words without blanks and double quotes come back from the split of their text; a text
// can express every other argv through the quoting rule.
TEST(ArgumentText, SplitOfJoinGivesBackPlainWords) {
  std::vector<std::vector<std::string>> cases = {
      {}, {"a"}, {"a", "b"}, {"\xC3\xA9t\xE9", "\x80\xFF"}, {"$HOME", "*.c", "a'b"}};
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'z', '\x7F', '\x80', '\xFF', '\\', '\'', '(', ')'};
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> argv(rng() % 5);
    for (auto& a : argv) {
      size_t len = 1 + rng() % 6;
      for (size_t k = 0; k < len; ++k) a += alphabet[rng() % sizeof alphabet];
    }
    cases.push_back(argv);
  }
  for (const auto& argv : cases) EXPECT_EQ(SplitOf(JoinOf(argv)), argv) << JoinOf(argv);
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitOf("\"a b\" \"\" \"q\"\"uote\" \"\t\""), (V{"a b", "", "q\"uote", "\t"}));
}

TEST(ArgumentText, SplitReportsWhatDoesNotFit) {
  char out[4];
  char* words[2];
  EXPECT_EQ(PlatSplitArgs("abcdef", out, sizeof out, words, 2), -1);
  EXPECT_EQ(PlatSplitArgs("a b c", out, sizeof out, words, 2), -1);
}

}  // namespace
