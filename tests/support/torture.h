// Generated runs of the monitor: a case made from a seed says what the child writes and when,
// what its grandchild does after its end, where the monitor's standard input and output go,
// whether the child has a terminal of its own, how its output is read, which signals reach it
// and on how many CPUs it runs. The test and the child build the same case from the same
// seed, so the test knows every byte to expect.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pattern.h"

namespace kt::torture {

// The monitor's standard output and input.
enum class Out { Pipe, File, AppendFile, Socket, Terminal, DevNull };
enum class In { Pipe, File, Socket, DevNull, WriteOnly };
// How a pipe, socket or terminal output is read: in large reads; a piece at a time with a
// pause after each; a byte at a time; with long stalls now and then; or up to some byte and
// then not at all (the reader goes away).
enum class Reader { Fast, Slow, Bytewise, Stalling, LeavesEarly };
// What the child does, in order: write size bytes to stream 1 or 2; pause size microseconds;
// make its own output pipe hold size bytes; close its output and error.
enum class Step { Write, Pause, Grow, CloseOut };
// After the child's end, its grandchild (which holds the output pipe too): none; one that
// writes on until nobody reads; one that holds the pipe a while without writing.
enum class Grand { None, Writes, Idle };
// When a signal reaches the monitor: while the child writes, or after its end.
enum class When { Run, Drain };

struct Act {
  Step step;
  int stream;
  uint32_t size;
};

struct Signal {
  int sig;  // SIGSTOP stands for a stop followed by a continue
  When when;
};

struct Case {
  uint64_t seed = 0;
  std::vector<Act> acts;
  Grand grand = Grand::None;
  uint32_t grandPiece = 0;  // the size of each of the grandchild's writes
  int exitCode = 0;
  uint32_t inputBytes = 0;  // what is fed to standard input (pipe, file or socket)
  Out out = Out::Pipe;
  In in = In::DevNull;
  Reader reader = Reader::Fast;
  uint32_t leaveAfter = 0;  // LeavesEarly: the reader takes this many bytes and goes
  std::vector<Signal> signals;
  int cpus = 0;  // 0 all, else that many
  bool tty = false;  // the child on a terminal of its own (kestravo --tty=always)
};

// The generator's own numbers: splitmix64.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
};

// The seeds of the three byte streams of a case: the child's output, the grandchild's, the
// monitor's input.
inline uint64_t ChildSeed(uint64_t seed) { return seed * 3 + 1; }
inline uint64_t GrandSeed(uint64_t seed) { return seed * 3 + 2; }
inline uint64_t InputSeed(uint64_t seed) { return seed * 3 + 3; }

// A write size from 1 byte to 64 KiB: odd sizes most, the edges of a piece and of a page
// often.
inline uint32_t WriteSize(Rng& r) {
  static const uint32_t edges[] = {1, 2, 255, 256, 257, 511, 4095, 4096, 4097, 65535, 65536};
  switch (r.Below(4)) {
    case 0:
      return edges[r.Below(sizeof edges / sizeof edges[0])];
    case 1:
      return 1 + r.Below(64) * 2;  // odd, small
    case 2:
      return 1 + r.Below(2048) * 2;  // odd, up to a page
    default:
      return 1 + r.Below(65536);
  }
}

inline Case MakeCase(uint64_t seed) {
  Rng r{seed * 0x2545F4914F6CDD1Dull + 7};
  Case c;
  c.seed = seed;
  c.out = static_cast<Out>(r.Below(6));
  c.in = static_cast<In>(r.Below(5));
  c.reader = static_cast<Reader>(r.Below(5));
  bool read = c.out == Out::Pipe || c.out == Out::Socket || c.out == Out::Terminal;
  if (!read) c.reader = Reader::Fast;
  // A slow reader gets less to read, so that a run stays short.
  uint32_t budget = 2u << 20;
  if (c.reader == Reader::Slow || c.reader == Reader::Stalling) budget = 256u << 10;
  if (c.reader == Reader::Bytewise) budget = 24u << 10;
  uint32_t total = 0;
  bool burst = r.Chance(50);  // output and error in bursts, else in turn
  int stream = 1;
  uint32_t steps = 1 + r.Below(60);
  for (uint32_t i = 0; i < steps && total < budget; ++i) {
    uint32_t k = r.Below(100);
    if (k < 8) {
      c.acts.push_back({Step::Pause, 0, 1 + r.Below(3000)});
    } else if (k < 10) {
      c.acts.push_back({Step::Grow, 0, (64u << 10) << r.Below(5)});
    } else {
      uint32_t size = WriteSize(r);
      if (size > budget - total) size = budget - total;
      if (burst) {
        if (r.Chance(20)) stream = 3 - stream;
      } else {
        stream = 3 - stream;
      }
      c.acts.push_back({Step::Write, stream, size});
      total += size;
    }
  }
  // Now and then one large write that fills a grown pipe.
  if (r.Chance(10) && c.reader == Reader::Fast) {
    c.acts.push_back({Step::Grow, 0, 1u << 20});
    c.acts.push_back({Step::Write, 1, 1000000});
  }
  if (r.Chance(8)) c.acts.push_back({Step::CloseOut, 0, 0});
  uint32_t g = r.Below(100);
  c.grand = g < 20 ? Grand::Writes : g < 30 ? Grand::Idle : Grand::None;
  c.grandPiece = WriteSize(r) % 4096 + 1;
  c.exitCode = static_cast<int>(r.Below(6));
  if (c.in == In::Pipe || c.in == In::File || c.in == In::Socket) c.inputBytes = r.Below(70000);
  if (c.reader == Reader::LeavesEarly) c.leaveAfter = r.Below(total + 1);
  static const int sigs[] = {SIGWINCH, SIGUSR1, SIGHUP, SIGTERM, SIGSTOP};
  uint32_t nsig = r.Chance(50) ? 0 : 1 + r.Below(4);
  for (uint32_t i = 0; i < nsig; ++i)
    c.signals.push_back({sigs[r.Below(5)], r.Chance(50) ? When::Run : When::Drain});
  uint32_t cpu = r.Below(3);
  c.cpus = cpu == 0 ? 0 : static_cast<int>(cpu);
  // Drawn last, so that the rest of a seed's case is what it was before the road came.
  c.tty = r.Chance(25);
  return c;
}

// The bytes fed to the monitor's standard input (pipe, file or socket). On a terminal of the
// child's own they pass through a terminal that edits lines (canonical mode), where control
// characters are keys (^C, ^Z, ^D, ^S, erase, a CR read as LF) and a line longer than the line
// editor's 4096 bytes is cut: there they are lines of printable characters of at most 4000
// bytes, the last one perhaps without its line end, which the terminal passes unchanged.
// Elsewhere, any bytes.
inline std::string MakeInput(const Case& c) {
  std::string input(c.inputBytes, '\0');
  PatternFill(InputSeed(c.seed), 0, input.data(), input.size());
  if (!c.tty) return input;
  // Lines of 4 to 4096 bytes on average, by the case.
  Rng r{InputSeed(c.seed)};
  const uint32_t every = 4u << r.Below(11);
  size_t line = 0;
  for (char& ch : input) {
    bool end = r.Below(every) == 0 || line == 3999;
    ch = end ? '\n' : static_cast<char>(0x20 + static_cast<unsigned char>(ch) % 95);
    line = end ? 0 : line + 1;
  }
  return input;
}

// What the monitor's standard output gets of bytes that the child (or its grandchild) wrote:
// on a terminal of the child's own that goes to a terminal of ours, its terminal puts CR
// before each LF, as terminals do; everywhere else they stay as they are.
inline std::string AsDelivered(const Case& c, const std::string& bytes) {
  if (!c.tty || c.out != Out::Terminal) return bytes;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 64);
  for (char ch : bytes) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

inline const char* Name(Out o) {
  static const char* n[] = {"pipe", "file", "appended file", "socket", "terminal", "/dev/null"};
  return n[static_cast<int>(o)];
}
inline const char* Name(In i) {
  static const char* n[] = {"pipe", "file", "socket", "/dev/null", "open for writing only"};
  return n[static_cast<int>(i)];
}
inline const char* Name(Reader d) {
  static const char* n[] = {"fast", "slow", "a byte at a time", "stalling", "leaves early"};
  return n[static_cast<int>(d)];
}

// A case in a few words, for a failure's message.
inline std::string Describe(const Case& c) {
  std::string s = "seed " + std::to_string(c.seed) + ": " + (c.tty ? "on a terminal of its own, " : "") +
                  "out " + Name(c.out) + ", in " + Name(c.in) +
                  ", reader " + Name(c.reader) + ", " + std::to_string(c.acts.size()) + " steps, grandchild " +
                  (c.grand == Grand::Writes ? "writes" : c.grand == Grand::Idle ? "idle" : "none") +
                  ", cpus " + (c.cpus == 0 ? std::string("all") : std::to_string(c.cpus)) + ", signals";
  for (const Signal& g : c.signals)
    s += " " + std::to_string(g.sig) + (g.when == When::Run ? "/run" : "/drain");
  return s;
}

// FNV-1a of a run of bytes: the child's report of what it read on its standard input.
inline uint64_t Fnv(const char* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}

// The line the child writes after reading all of its standard input.
inline std::string InputReport(uint64_t count, uint64_t hash) {
  return "stdin " + std::to_string(count) + " " + std::to_string(hash) + "\n";
}

}  // namespace kt::torture
