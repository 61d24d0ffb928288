// The child of the generated runs: torturechild SEED builds the case of that seed and does
// what it says: its writes to standard output and error, pauses, a pipe it grows itself, an
// early close of its output, a grandchild that goes on after its end, and a report of what it
// read on its standard input. It takes the signals that the monitor passes on without
// stopping (each only counted), says "pid N" on descriptor 3 once it does, and "end" there
// when it has done its part (not when its reader left).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sigtable.h"
#include "tests/support/pattern.h"
#include "tests/support/torture.h"

namespace {

namespace tt = kt::torture;

volatile sig_atomic_t g_signals = 0;
void Count(int) { g_signals = g_signals + 1; }

// Every byte, or false when the reader has gone.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void Pause(uint32_t us) {
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Waits for the child's end (the gate's end of data), then writes its own stream until
// nobody reads it, or holds the pipe a while.
[[noreturn]] void Grandchild(const tt::Case& c, int gate) {
  char b;
  while (read(gate, &b, 1) < 0 && errno == EINTR) {
  }
  close(gate);
  if (c.grand == tt::Grand::Idle) {
    Pause(100000);
    _exit(0);
  }
  std::vector<char> piece(c.grandPiece);
  uint64_t pos = 0;
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    kt::PatternFill(tt::GrandSeed(c.seed), pos, piece.data(), piece.size());
    if (!WriteAll(1, piece.data(), piece.size())) _exit(0);
    pos += piece.size();
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 30) _exit(1);  // nobody ever stopped reading
    Pause(200);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const tt::Case c = tt::MakeCase(std::strtoull(argv[1], nullptr, 10));
  struct sigaction sa {};
  sa.sa_handler = Count;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (const plat::SignalRow& s : plat::kSignals)  // those that the monitor passes on
    if (!s.stop) sigaction(s.sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (c.grand != tt::Grand::None) {
    int gate[2];
    if (pipe(gate) != 0) return 2;
    pid_t g = fork();
    if (g == 0) {
      close(gate[1]);
      close(3);
      Grandchild(c, gate[0]);
    }
    close(gate[0]);
    fcntl(gate[1], F_SETFD, FD_CLOEXEC);  // held until our end
  }
  std::string hello = "pid " + std::to_string(getpid()) + "\n";
  WriteAll(3, hello.data(), hello.size());
  std::vector<char> buf;
  uint64_t pos = 0;
  bool open = true;
  for (const tt::Act& a : c.acts) {
    switch (a.step) {
      case tt::Step::Write:
        if (!open) break;
        buf.resize(a.size);
        kt::PatternFill(tt::ChildSeed(c.seed), pos, buf.data(), a.size);
        pos += a.size;
        if (!WriteAll(a.stream, buf.data(), a.size)) return 141;  // as SIGPIPE would end it
        break;
      case tt::Step::Pause:
        Pause(a.size);
        break;
      case tt::Step::Grow:
        if (open) fcntl(1, F_SETPIPE_SZ, static_cast<int>(a.size));
        break;
      case tt::Step::CloseOut:
        close(1);
        close(2);
        open = false;
        break;
    }
  }
  if (open) {
    uint64_t count = 0, hash = tt::Fnv(nullptr, 0);
    char in[4096];
    for (;;) {
      ssize_t n = read(0, in, sizeof in);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      count += static_cast<uint64_t>(n);
      hash = tt::Fnv(in, static_cast<size_t>(n), hash);
    }
    std::string report = tt::InputReport(count, hash);
    if (!WriteAll(1, report.data(), report.size())) return 141;
  }
  WriteAll(3, "end\n", 4);
  return c.exitCode;
}
