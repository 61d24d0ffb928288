// Paths of the test programs, and running the harness.
#pragma once

#include <string>
#include <vector>

#include "tests/support/proc.h"

namespace kt {

inline const std::string kHarness = HARNESS_PATH;
inline const std::string kTestChild = TESTCHILD_PATH;
inline const std::string kKestravo = KESTRAVO_PATH;
inline const std::string kData = TEST_DATA_DIR;
inline const std::string kFaulty = KESTRAVO_FAULTY_PATH;

inline Result Harness(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), kHarness);
  return Run(args, input);
}

}  // namespace kt
