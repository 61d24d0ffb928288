// A program on a terminal of its own that stops itself where nobody could continue the
// monitor (here: our standard input is no terminal; as process 1 of a container the same
// road is taken): it goes on at once, whichever of the monitor's threads takes the holder's
// word of the stop.
#include <sched.h>
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/proc.h"

namespace {

// The program writes a line and stops itself, 10000 times. On one CPU the output relay, woken
// by each line, is often the first thread to look at its signals after the holder's word has
// come: a relay has a descriptor table of its own, without the descriptors of the program's
// group, so a continue sent from there would not reach the program, which would stay
// stopped.
TEST(TerminalStop, AProgramThatStopsItselfGoesOnWhenNobodyCouldContinueUs) {
  SKIP_WHERE_HANDLERS_ARE_DEFERRED();
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  const int stops = 10000;
  kt::SpawnOptions o;
  o.argv = {kt::kKestravo, "--tty=always", "sh", "-c",
            "i=0; while [ $i -lt " + std::to_string(stops) +
                " ]; do echo $i; kill -s TSTP $$; i=$((i + 1)); done; echo went on"};
  kt::Proc p;
  // The monitor and its program on one CPU (they inherit it), we who read on any.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  bool started = kt::Start(o, p);
  sched_setaffinity(0, sizeof all, &all);
  ASSERT_TRUE(started);
  kt::CloseInput(p);
  bool ended = kt::Finish(p);
  if (!ended) {
    kill(p.pid, SIGKILL);  // its keeper ends the program
    kt::Finish(p, 2000);
  }
  EXPECT_TRUE(ended) << "still running: the program stopped for good";
  EXPECT_EQ(kt::ExitCode(p), 0);
  std::string want;
  for (int i = 0; i < stops; ++i) want += std::to_string(i) + "\n";
  want += "went on\n";
  EXPECT_EQ(p.outText, want);
}

}  // namespace
