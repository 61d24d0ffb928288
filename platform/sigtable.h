// The signals of the related sessions and what each is to us: the one table that the signal
// passing, the dispositions noted at load time, the prompt's putting back of the terminal and
// the tests all read (the manual page's SIGNALS lists them).
#pragma once

#include <signal.h>

#include <cstdint>

namespace plat {

// A set of signals is a word with bit N-1 for signal N, as the kernel keeps one.
constexpr uint64_t SigBit(int sig) { return uint64_t{1} << (sig - 1); }

// The signals of the related sessions: each one that reaches us and goes on to their process
// groups, or that does job control for them, with what it is to us. This table is the only
// list of them: the handlers, the dispositions noted at load time, the prompt's putting back
// of the terminal (kbdvio.cpp) and the tests all read it.
struct SignalRow {
  int sig;
  // Job control: stops the groups, then us. Every other signal of the table is passed on.
  bool stop;
  // Meant to end a program (a hangup, the keyboard's, kill's default): one that comes after a
  // related session's end ends the wait for its output, and then us.
  bool ending;
  // Ends a program that does not catch it. Passed on, it is followed by SIGCONT, so that a
  // program that stopped itself gets it too; as PID 1 we end with 128 + N by it.
  bool endsByDefault;
  // Sent by the terminal's keys (Ctrl-C, Ctrl-\, Ctrl-Z).
  bool fromKeys;
};
inline constexpr SignalRow kSignals[] = {
    {SIGHUP, false, true, true, false},    {SIGINT, false, true, true, true},
    {SIGQUIT, false, true, true, true},    {SIGTERM, false, true, true, false},
    {SIGUSR1, false, false, true, false},  {SIGUSR2, false, false, true, false},
    {SIGALRM, false, false, true, false},  {SIGWINCH, false, false, false, false},
    {SIGTSTP, true, false, false, true},   {SIGTTIN, true, false, false, false},
    {SIGTTOU, true, false, false, false},
};
// Passed on, then SIGCONT.
constexpr bool SigContinues(const SignalRow& s) { return !s.stop && s.endsByDefault; }
// A prompt in raw mode puts the terminal back before it: it would end the program, or stop it
// from the keyboard.
constexpr bool SigPutsTerminalBack(const SignalRow& s) { return s.endsByDefault || (s.stop && s.fromKeys); }
// The row of sig; nullptr when the table has none.
constexpr const SignalRow* SigRow(int sig) {
  for (const SignalRow& s : kSignals)
    if (s.sig == sig) return &s;
  return nullptr;
}

}  // namespace plat
