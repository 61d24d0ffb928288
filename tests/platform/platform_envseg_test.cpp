// The environment segment: its strings, the program's path and the command line, as a
// process reads them; an environment larger than its 64 KiB segment, where every variable that
// fits is kept and every one that does not is found all the same; and its layout, where a string
// that fills the room exactly is kept.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/envlayout.h"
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

// The segment's room to the byte: a string that fills exactly what the path, the name and the
// argument text leave is kept; one a byte longer is left out (and handed over as left out),
// and a shorter one after it still fits. A segment of 64 bytes: 4 zero bytes, the path (6),
// the argument text (2) and the name (4) leave 48 for the strings, their zero bytes included.
std::vector<std::string> g_leftOut;
void NoteLeftOut(const char* text) { g_leftOut.push_back(text); }

TEST(EnvironmentSegment, AStringThatFillsTheRoomExactlyIsKept) {
  const char* argv[] = {"prog", "ab", nullptr};
  struct Row {
    size_t length;  // of the first string, its zero byte included
    bool kept;
  } rows[] = {{47, true}, {48, true}, {49, false}};
  for (const Row& r : rows) {
    g_leftOut.clear();
    const std::string first = "A=" + std::string(r.length - 3, 'x');
    const std::vector<const char*> env = {first.c_str(), "B=1", nullptr};
    char seg[64];
    uint16_t cmd = plat::BuildEnvSeg(env.data(), "/bin/p", "prog", 2, argv, seg, sizeof seg, NoteLeftOut);
    std::vector<std::string> strings;
    size_t at = 0;
    while (at < sizeof seg && seg[at] != '\0') {
      strings.emplace_back(seg + at);
      at += strings.back().size() + 1;
    }
    std::vector<std::string> inside, outside;
    if (r.kept) inside.push_back(first);
    else outside.push_back(first);
    // The second string fits only beside a first one that is shorter than the room.
    if (r.length + 4 <= 48 || !r.kept) inside.push_back("B=1");
    else outside.push_back("B=1");
    EXPECT_EQ(strings, inside) << r.length;
    EXPECT_EQ(g_leftOut, outside) << r.length;
    ASSERT_LT(at + 1, sizeof seg) << r.length;
    EXPECT_STREQ(seg + at + 1, "/bin/p") << r.length;
    ASSERT_LT(cmd + 5u, sizeof seg) << r.length;
    EXPECT_STREQ(seg + cmd, "prog") << r.length;
    EXPECT_STREQ(seg + cmd + 5, "ab") << r.length;
  }
}

}  // namespace
