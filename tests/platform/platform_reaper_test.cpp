// The reaper of orphans works in a descriptor table of its own: what it opens to read /proc
// never takes the number of a standard handle that the main thread has closed for a moment,
// and it holds no copy of a pipe end that would keep the pipe from its end of data.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

TEST(Reaper, ItsDescriptorTableHoldsNothingOfOurs) {
  kt::Result r = kt::Harness({"adopt-table"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "threads lacking it 1\n");  // the reaper, which holds nothing of ours
}

}  // namespace
