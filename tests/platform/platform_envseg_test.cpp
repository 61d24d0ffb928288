// An environment larger than its 64 KiB segment: every variable that fits is kept.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

std::string Lookup(const std::vector<std::string>& env, const std::string& name) {
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "getenv", name};
  o.env = env;
  kt::Proc p;
  if (!kt::Start(o, p) || !kt::Finish(p)) return "<no run>";
  return p.outText;
}

TEST(EnvironmentSegment, AVariableThatDoesNotFitLeavesOutOnlyItself) {
  std::vector<std::string> env = {"KBIG1=" + std::string(40000, 'x'), "KBIG2=" + std::string(40000, 'y'),
                                  "KSMALL=after", "KBIG3=" + std::string(20000, 'z'), "KLAST=end"};
  EXPECT_EQ(Lookup(env, "KBIG1"), "[" + std::string(255, 'x') + "]\n");
  EXPECT_EQ(Lookup(env, "KBIG2"), "[]\n");  // 40000 more bytes do not fit
  EXPECT_EQ(Lookup(env, "KSMALL"), "[after]\n");
  EXPECT_EQ(Lookup(env, "KBIG3"), "[" + std::string(255, 'z') + "]\n");
  EXPECT_EQ(Lookup(env, "KLAST"), "[end]\n");
  // The program's path and the command line still follow the strings.
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "args", "one", "two"};
  o.env = env;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "[args one two]\n");
}

}  // namespace
