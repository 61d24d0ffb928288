// The table of the related sessions' signals is the one the manual page and the system
// interface describe: every test of the signals, and the layer itself, read it; this test
// holds it to what they promise.
#include <signal.h>

#include <set>

#include <gtest/gtest.h>

#include "platform/sigtable.h"

namespace {

std::set<int> Where(bool (*has)(const plat::SignalRow&)) {
  std::set<int> sigs;
  for (const plat::SignalRow& s : plat::kSignals)
    if (has(s)) sigs.insert(s.sig);
  return sigs;
}

TEST(SignalTable, HoldsWhatTheInterfacePromises) {
  // Passed on to the process groups: what reaches us and a program can catch.
  EXPECT_EQ(Where([](const plat::SignalRow& s) { return !s.stop; }),
            (std::set<int>{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH}));
  // Followed by SIGCONT: all but the resize.
  EXPECT_EQ(Where(plat::SigContinues),
            (std::set<int>{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM}));
  // Meant to end us: after the child's end they end the drain, and then us.
  EXPECT_EQ(Where([](const plat::SignalRow& s) { return s.ending; }),
            (std::set<int>{SIGHUP, SIGINT, SIGQUIT, SIGTERM}));
  // Job control: they stop the groups, then us.
  EXPECT_EQ(Where([](const plat::SignalRow& s) { return s.stop; }),
            (std::set<int>{SIGTSTP, SIGTTIN, SIGTTOU}));
  // A prompt puts the terminal back before those that end or stop from the keyboard.
  EXPECT_EQ(Where(plat::SigPutsTerminalBack),
            (std::set<int>{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP}));
}

TEST(SignalTable, EachSignalHasOneRow) {
  std::set<int> seen;
  for (const plat::SignalRow& s : plat::kSignals) {
    EXPECT_TRUE(seen.insert(s.sig).second) << s.sig;
    EXPECT_EQ(plat::SigRow(s.sig), &s) << s.sig;
  }
  EXPECT_EQ(plat::SigRow(SIGKILL), nullptr);
  EXPECT_EQ(plat::SigRow(SIGCONT), nullptr);  // handled apart: it continues what was stopped
}

}  // namespace
