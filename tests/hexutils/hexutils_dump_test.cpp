// The dump without a terminal, and the bytes that a terminal would take as control codes.
#include <string>

#include <gtest/gtest.h>

#include "hexutils/hexutils.h"
#include "tests/support/harness.h"

namespace {

TEST(DumpWithoutTerminal, RunsToItsEnd) {
  // The harness starts in a session of its own (setsid) with no controlling terminal, as
  // under cron or in CI.
  for (const char* count : {"17", "4096"}) {
    kt::SpawnOptions o;
    o.argv = {kt::kHarness, "hexdump", count, "offsets"};
    o.terminal = false;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::Finish(p, 30000));
    EXPECT_EQ(kt::ExitCode(p), 0) << p.outText.substr(0, 200);
    size_t lines = 0;
    for (char c : p.outText) lines += c == '\n';
    int n = std::stoi(count);
    EXPECT_EQ(lines, static_cast<size_t>((n + 15) / 16 + 1)) << count;  // every line, then "end"
    EXPECT_EQ(p.outText.find("INTERRUPTED"), std::string::npos);
    EXPECT_EQ(p.outText.substr(p.outText.size() - 4), "end\n");
  }
}

TEST(DumpCharacters, C1ControlCodesShowAsDots) {
  std::string bytes;
  for (int c = 0x78; c < 0x88; ++c) bytes += static_cast<char>(c);
  LSTRING<127> line;
  FormatDumpLine(bytes.data(), 16, false, line);
  std::string text(line.chars, line.len);
  EXPECT_EQ(text.substr(text.size() - 19), " /xyz{|}~\x7F......../");
  bytes.clear();
  for (int c = 0x98; c < 0xA8; ++c) bytes += static_cast<char>(c);
  FormatDumpLine(bytes.data(), 16, false, line);
  text.assign(line.chars, line.len);
  EXPECT_EQ(text.substr(text.size() - 19), " /........\xA0\xA1\xA2\xA3\xA4\xA5../");
}

}  // namespace
