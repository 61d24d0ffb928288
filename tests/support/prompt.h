// Answering a prompt of the harness at a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace kt {

// Runs the harness with args at a pseudo-terminal, its standard input a file that must not
// be read and clsLine the command line of its readers; waits for prompt on the terminal
// (unless it is empty), types the answer and Enter, and returns what the terminal showed
// (the prompt, the echo and the line end) followed by what it wrote to standard output.
inline std::string AnswerAtTerminal(std::vector<std::string> args, const std::string& prompt,
                                    const std::string& typed, const std::string& clsLine = "") {
  TempDir dir;
  SpawnOptions o;
  o.argv = {kHarness};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.terminal = true;
  o.in = Io::File;
  o.inFile = dir.File("stdin.txt", "not from here\n");
  o.env = {"CLSLINE=" + clsLine};
  Proc p;
  if (!Start(o, p)) return "<not started>";
  if (!prompt.empty()) {
    EXPECT_TRUE(WaitTty(p, prompt)) << prompt;
    Type(p, typed + "\r");
  }
  EXPECT_TRUE(Finish(p));
  return p.ttyText + p.outText;
}

}  // namespace kt
