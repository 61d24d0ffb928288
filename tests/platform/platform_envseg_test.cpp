// The environment segment: its strings, the program's path and the command line, as a
// process reads them; an environment larger than its 64 KiB segment, where every variable that
// fits is kept and every one that does not is found all the same.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/harness.h"

namespace {

TEST(Environment, SegmentHoldsTheStringsThePathAndTheCommandLine) {
  uint16_t sel = 0, off = 0;
  ASSERT_EQ(DosGetEnv(&sel, &off), 0);
  const char* seg = static_cast<const char*>(PlatResolve(FarPtr{sel, 0}));
  ASSERT_NE(seg, nullptr);
  size_t i = 0;
  bool sawPath = false;
  while (seg[i] != '\0') {
    sawPath |= std::strncmp(seg + i, "PATH=", 5) == 0;
    i += std::strlen(seg + i) + 1;
  }
  EXPECT_TRUE(sawPath);
  std::string exe = seg + i + 1;
  EXPECT_NE(exe.find("test_platform"), std::string::npos);
  const char* name = seg + off;
  EXPECT_NE(std::string(name).find("test_platform"), std::string::npos);
  FarPtr value{0, 0};
  ASSERT_EQ(DosScanEnv("PATH", &value), 0);
  EXPECT_STREQ(static_cast<const char*>(PlatResolve(value)), std::getenv("PATH"));
  EXPECT_NE(DosScanEnv("KESTRAVO_SURELY_UNSET", &value), 0);
}

TEST(Environment, ArgumentTextOfARealProcess) {
  kt::Result r = kt::Harness({"args", "a", "two words", "", "q\"uote"});
  EXPECT_EQ(r.out, "[args a two words  q\"uote]\n");
}

std::string Lookup(const std::vector<std::string>& env, const std::string& name) {
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "getenv", name};
  o.env = env;
  kt::Proc p;
  if (!kt::Start(o, p) || !kt::Finish(p)) return "<no run>";
  return p.outText;
}

TEST(EnvironmentSegment, AVariableThatDoesNotFitIsFoundApart) {
  std::vector<std::string> env = {"KBIG1=" + std::string(40000, 'x'), "KBIG2=" + std::string(40000, 'y'),
                                  "KSMALL=after", "KBIG3=" + std::string(20000, 'z'), "KLAST=end",
                                  "KHUGE=" + std::string(70000, 'w'), "KBIG2X=no"};
  EXPECT_EQ(Lookup(env, "KBIG1"), "[" + std::string(255, 'x') + "]\n");
  // 40000 more bytes do not fit the segment, nor does a value larger than a segment.
  EXPECT_EQ(Lookup(env, "KBIG2"), "[" + std::string(255, 'y') + "]\n");
  EXPECT_EQ(Lookup(env, "KHUGE"), "[" + std::string(255, 'w') + "]\n");
  EXPECT_EQ(Lookup(env, "KBIG"), "[]\n");  // a name is matched whole there too
  EXPECT_EQ(Lookup(env, "KBIG2X"), "[no]\n");
  EXPECT_EQ(Lookup(env, "KSMALL"), "[after]\n");
  EXPECT_EQ(Lookup(env, "KBIG3"), "[" + std::string(255, 'z') + "]\n");
  EXPECT_EQ(Lookup(env, "KLAST"), "[end]\n");
  // A program run with our environment gets every variable, also those the segment left out.
  kt::SpawnOptions run;
  run.argv = {kt::kHarness, "runprogram", "sh", "-c \"echo $KSMALL ${#KBIG3} $KLAST ${#KBIG2} ${#KHUGE}\""};
  run.env = env;
  kt::Proc child;
  ASSERT_TRUE(kt::Start(run, child));
  ASSERT_TRUE(kt::Finish(child));
  EXPECT_EQ(child.outText, "after 20000 end 40000 70000\nrc 0 result 0 term 0\n");
  // The program's path and the command line still follow the strings.
  kt::SpawnOptions o;
  o.argv = {kt::kHarness, "args", "one", "two"};
  o.env = env;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "[args one two]\n");
}

// An empty string in the environment names nothing; kept, it would end the segment's list
// early, and the strings after it would read as the text after the environment.
TEST(EnvironmentSegment, AnEmptyStringIsLeftOut) {
  auto run = [](const std::vector<std::string>& args, const std::vector<std::string>& env) {
    kt::SpawnOptions o;
    o.argv = {kt::kHarness};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env;
    kt::Proc p;
    if (!kt::Start(o, p) || !kt::Finish(p)) return std::string("<no run>");
    return p.outText;
  };
  const std::vector<std::string> env = {"", "KAFTER=yes"};
  EXPECT_EQ(run({"pathafterenv"}, env), run({"pathafterenv"}, {}));
  EXPECT_EQ(run({"getenv", "KAFTER"}, env), "[yes]\n");
}

}  // namespace
