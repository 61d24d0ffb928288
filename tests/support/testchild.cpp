// testchild.cpp - the child of the end-to-end tests: testchild COMMAND [ARGS...], the commands
// in the table at the end, each described above its routine.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fstream>
#include <thread>

#include "platform/sigtable.h"
#include "tests/support/pattern.h"

namespace {

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) std::exit(3);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Say(int fd, const std::string& s) { WriteAll(fd, s.data(), s.size()); }

// Records 0 .. n-1 of one stream, each by a single write.
void WriteRecords(int fd, char stream, uint32_t n) {
  char record[kt::kRecordMax];
  for (uint32_t seq = 0; seq < n; ++seq) {
    size_t len = kt::RecordMake(stream, seq, record);
    ssize_t w;
    do {
      w = write(fd, record, len);
    } while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(len)) std::_Exit(3);
  }
}

volatile sig_atomic_t g_signals = 0;
int g_signalReport = -1;

void CountSignal(int) {
  int saved = errno;
  g_signals = g_signals + 1;
  char a = 'a';
  ssize_t w = write(g_signalReport, &a, 1);
  (void)w;
  errno = saved;
}

// The trap's handler writes the signal's number into a pipe that the main loop watches
// beside standard input, so that no signal slips in between a look and a read.
int g_notes[2] = {-1, -1};

void Note(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t w = write(g_notes[1], &b, 1);
  (void)w;
}

// Writes text into the file at path whole: written aside and renamed over path, so that a
// reader finds the file with all of it or not at all, never empty or cut short.
void WriteWhole(const std::string& path, const std::string& text) {
  std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "w");
  if (f == nullptr) return;
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) == 0 && written) std::rename(part.c_str(), path.c_str());
  else std::remove(part.c_str());
}

void SayPid() { Say(1, "pid " + std::to_string(getpid()) + "\n"); }


// args: each argument on a line of its own, between brackets.
int CmdArgs(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) Say(1, std::string("[") + argv[i] + "]\n");
  return 0;
}

// exit N: ends with exit code N.
int CmdExit(int /*argc*/, char** argv) {
  return std::atoi(argv[2]);
}

// argv0: the name it was started under.
int CmdArgv0(int /*argc*/, char** argv) {
  Say(1, std::string(argv[0]) + "\n");
  return 0;
}

// signal N: ends by signal N.
int CmdSignal(int /*argc*/, char** argv) {
  signal(std::atoi(argv[2]), SIG_DFL);
  raise(std::atoi(argv[2]));
  return 1;
}

// interleave N: N lines, alternately to standard output and standard error.
int CmdInterleave(int /*argc*/, char** argv) {
  int n = std::atoi(argv[2]);
  for (int i = 0; i < n; ++i) Say(i % 2 == 0 ? 1 : 2, "line " + std::to_string(i) + (i % 2 == 0 ? " out\n" : " err\n"));
  return 0;
}

// echo: copies standard input to standard output, line by line, flushing each.
int CmdEcho(int /*argc*/, char** /*argv*/) {
  char line[4096];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
  return 0;
}

// cat: copies standard input to standard output in blocks until its end.
int CmdCat(int /*argc*/, char** /*argv*/) {
  char buf[65536];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) WriteAll(1, buf, static_cast<size_t>(n));
  return 0;
}

// bytes N: writes N bytes: the values 0..255 over and over.
int CmdBytes(int /*argc*/, char** argv) {
  long n = std::atol(argv[2]);
  std::string block(256, '\0');
  for (int i = 0; i < 256; ++i) block[static_cast<size_t>(i)] = static_cast<char>(i);
  while (n > 0) {
    size_t k = n < 256 ? static_cast<size_t>(n) : 256;
    WriteAll(1, block.data(), k);
    n -= static_cast<long>(k);
  }
  return 0;
}

// zeros N: writes N zero bytes in blocks of 64 KiB, a generator that costs next to nothing.
int CmdZeros(int /*argc*/, char** argv) {
  long long n = std::atoll(argv[2]);
  static char block[65536];
  while (n > 0) {
    size_t k = n < static_cast<long long>(sizeof block) ? static_cast<size_t>(n) : sizeof block;
    WriteAll(1, block, k);
    n -= static_cast<long long>(k);
  }
  return 0;
}

// big N FILE: writes N bytes, writes its process id into FILE, ends.
int CmdBig(int /*argc*/, char** argv) {
  long n = std::atol(argv[2]);
  std::string block(4096, 'b');
  while (n > 0) {
    size_t k = n < 4096 ? static_cast<size_t>(n) : 4096;
    WriteAll(1, block.data(), k);
    n -= static_cast<long>(k);
  }
  WriteWhole(argv[3], std::to_string(getpid()) + "\n");
  return 0;
}

// grow SIZE N: makes its standard output pipe hold SIZE bytes, writes N bytes (the values
// 0..255 over and over), ends.
int CmdGrow(int /*argc*/, char** argv) {
  fcntl(1, F_SETPIPE_SZ, std::atoi(argv[2]));
  std::string all(static_cast<size_t>(std::atol(argv[3])), '\0');
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i % 256);
  WriteAll(1, all.data(), all.size());
  return 0;
}

// fds: the numbers of its open descriptors.
int CmdFds(int /*argc*/, char** /*argv*/) {
  DIR* d = opendir("/proc/self/fd");
  int self = dirfd(d);
  std::string list;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (std::atoi(e->d_name) == self) continue;
    list += std::string(e->d_name) + " ";
  }
  closedir(d);
  Say(1, "fds " + list + "\n");
  return 0;
}

// quick TEXT: writes TEXT and ends at once.
int CmdQuick(int /*argc*/, char** argv) {
  Say(1, argv[2]);
  return 0;
}

// flood: writes lines for ever (until a write fails).
int CmdFlood(int /*argc*/, char** /*argv*/) {
  signal(SIGPIPE, SIG_DFL);
  for (;;) Say(1, "y\n");
}

// pid: writes its process id, then waits for standard input to end.
int CmdPid(int /*argc*/, char** /*argv*/) {
  Say(1, "pid " + std::to_string(getpid()) + "\n");
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

// trickle N SEED: writes N bytes of the pattern SEED, one byte to each write.
int CmdTrickle(int /*argc*/, char** argv) {
  long n = std::atol(argv[2]);
  uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  for (long i = 0; i < n; ++i) {
    char b;
    kt::PatternFill(seed, static_cast<uint64_t>(i), &b, 1);
    WriteAll(1, &b, 1);
  }
  return 0;
}

// records N: two threads write N records each, one to standard output, one to standard error,
// each record by one write.
int CmdRecords(int /*argc*/, char** argv) {
  uint32_t n = static_cast<uint32_t>(std::atol(argv[2]));
  std::thread err(WriteRecords, 2, 'E', n);
  WriteRecords(1, 'O', n);
  err.join();
  return 0;
}

// sigcat FIFO: counts SIGUSR1 while it copies standard input to standard output; each signal
// handled writes "a" to FIFO, "r" comes once it counts, and at the end of its input "count
// N\n"; exit code 23.
int CmdSigcat(int /*argc*/, char** argv) {
  g_signalReport = open(argv[2], O_WRONLY | O_CLOEXEC);
  if (g_signalReport < 0) return 4;
  struct sigaction sa {};
  sa.sa_handler = CountSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
  WriteAll(g_signalReport, "r", 1);
  char buf[65536];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    WriteAll(1, buf, static_cast<size_t>(n));
  }
  // No signal is counted after the count is told.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  Say(g_signalReport, "count " + std::to_string(g_signals) + "\n");
  return 23;
}

// orphan [FILE]: starts a grandchild that keeps standard output open until nobody reads it any
// more (exit code 0; 1 if it gave up after 30 s); FILE receives the grandchild's process id.
int CmdOrphan(int argc, char** argv) {
  pid_t grandchild = fork();
  if (grandchild == 0) {
    // Keeps standard output open after its parent has gone, until the last reader of that
    // pipe has gone too: a pipe's write end reports an error then. It gives up after 30 s,
    // and its exit code tells which came first: 0 the reader's end, 1 the time limit.
    pollfd end{1, 0, 0};
    _exit(poll(&end, 1, 30000) == 1 ? 0 : 1);
  }
  if (argc > 2) {  // orphan FILE: the grandchild's process id into FILE
    WriteWhole(argv[2], std::to_string(grandchild) + "\n");
  }
  Say(1, "parent done\n");
  return 0;
}

// trap: writes its pid, then a line "sig N" for each signal it gets that the monitor passes on;
// ends at the end of standard input, or after reporting SIGTERM.
int CmdTrap(int /*argc*/, char** /*argv*/) {
  if (pipe(g_notes) != 0) return 3;
  struct sigaction sa {};
  sa.sa_handler = Note;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (const plat::SignalRow& s : plat::kSignals)  // those that the monitor passes on
    if (!s.stop) sigaction(s.sig, &sa, nullptr);
  SayPid();
  for (;;) {
    pollfd fds[2] = {{g_notes[0], POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    unsigned char b;
    if ((fds[0].revents & POLLIN) != 0 && read(g_notes[0], &b, 1) == 1) {
      Say(1, "sig " + std::to_string(b) + "\n");
      if (b == SIGTERM) return 0;
      continue;
    }
    char c;
    if (fds[1].revents != 0 && read(0, &c, 1) <= 0) return 0;
  }
}

// winch: at its start and after each SIGWINCH, writes "size " and what stty says of its
// terminal's size (rows and columns); ends at the end of standard input.
int CmdWinch(int /*argc*/, char** /*argv*/) {
  if (pipe(g_notes) != 0) return 3;
  struct sigaction sa {};
  sa.sa_handler = Note;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
  auto tell = [] {
    Say(1, "size ");
    if (std::system("stty size") != 0) Say(1, "unknown\n");
  };
  tell();
  for (;;) {
    pollfd fds[2] = {{g_notes[0], POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    unsigned char b;
    if ((fds[0].revents & POLLIN) != 0 && read(g_notes[0], &b, 1) == 1) {
      tell();
      continue;
    }
    char c[256];
    if (fds[1].revents != 0 && read(0, c, sizeof c) <= 0) return 0;
  }
}

// orphans N CODE: leaves N orphans (each a grandchild whose parent ends at once) that end after
// 10 ms; waits (at most 10 s) until each has ended and (at most 5 s) until its reaper has taken
// it; writes "zombies K" (those left unreaped), ends with CODE.
int CmdOrphans(int /*argc*/, char** argv) {
  int n = std::atoi(argv[2]);
  int p[2];
  if (pipe(p) != 0) return 3;
  for (int i = 0; i < n; ++i) {
    pid_t parent = fork();
    if (parent == 0) {
      pid_t orphan = fork();
      if (orphan == 0) {
        close(p[0]);
        close(p[1]);
        timespec t{0, 10 * 1000000L};
        nanosleep(&t, nullptr);
        _exit(0);
      }
      ssize_t w = write(p[1], &orphan, sizeof orphan);
      (void)w;
      _exit(0);  // its child is an orphan now
    }
    int st;
    waitpid(parent, &st, 0);
  }
  close(p[1]);
  std::vector<pid_t> orphans;
  pid_t o;
  while (read(p[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o)) orphans.push_back(o);
  auto state = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() ? '\0' : line[paren + 2];
  };
  timespec ms{0, 1000000L};
  for (int waited = 0; waited < 10000; ++waited) {  // until each has ended
    bool running = false;
    for (pid_t x : orphans) {
      char c = state(x);
      if (c != '\0' && c != 'Z' && c != 'X') running = true;
    }
    if (!running) break;
    nanosleep(&ms, nullptr);
  }
  int zombies = 0;
  for (int waited = 0; waited < 5000; ++waited) {  // until its reaper has taken each
    zombies = 0;
    for (pid_t x : orphans)
      if (state(x) == 'Z') ++zombies;
    if (zombies == 0) break;
    nanosleep(&ms, nullptr);
  }
  Say(1, "zombies " + std::to_string(zombies) + "\n");
  return std::atoi(argv[3]);
}

// census: writes "others N zombies M": the processes it can see in /proc besides itself and PID
// 1, and how many of them are zombies.
int CmdCensus(int /*argc*/, char** /*argv*/) {
  DIR* d = opendir("/proc");
  int others = 0, zombies = 0;
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 1 || pid == getpid()) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    ++others;
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') ++zombies;
  }
  closedir(d);
  Say(1, "others " + std::to_string(others) + " zombies " + std::to_string(zombies) + "\n");
  return 0;
}

// daemon MS FILE: starts a daemon (two forks and setsid) that writes its process id into FILE,
// sleeps MS milliseconds and ends; waits for FILE, writes "daemon", then waits for the end of
// standard input.
int CmdDaemon(int /*argc*/, char** argv) {
  if (fork() == 0) {
    setsid();
    if (fork() == 0) {
      WriteWhole(argv[3], std::to_string(getpid()) + "\n");  // it appears with its pid in it
      for (int fd = 0; fd < 3; ++fd) close(fd);
      long ms = std::atol(argv[2]);
      timespec t{static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
      nanosleep(&t, nullptr);
      _exit(0);
    }
    _exit(0);
  }
  while (access(argv[3], F_OK) != 0) {
    timespec t{0, 1000000L};
    nanosleep(&t, nullptr);
  }
  Say(1, "daemon\n");
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

// stopself: writes its pid, stops itself (SIGSTOP), then waits for standard input.
int CmdStopself(int /*argc*/, char** /*argv*/) {
  SayPid();
  raise(SIGSTOP);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

// family FILE: starts a grandchild that sleeps (at most 30 s), writes "CHILD GRANDCHILD" (the
// two process ids) into FILE, then "family" to standard output, then waits for standard input
// to end.
int CmdFamily(int /*argc*/, char** argv) {
  pid_t grandchild = fork();
  if (grandchild == 0) {
    poll(nullptr, 0, 30000);
    _exit(0);
  }
  // Whoever sees the file sees both ids.
  WriteWhole(argv[2], std::to_string(getpid()) + " " + std::to_string(grandchild) + "\n");
  Say(1, "family\n");
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

// pidecho: writes its pid, then each line of standard input as "got: LINE".
int CmdPidecho(int /*argc*/, char** /*argv*/) {
  SayPid();
  char line[4096];
  while (std::fgets(line, sizeof line, stdin) != nullptr) Say(1, std::string("got: ") + line);
  return 0;
}

// nap MS: sleeps MS milliseconds, then ends with 0.
int CmdNap(int /*argc*/, char** argv) {
  long ms = std::atol(argv[2]);
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
  return 0;
}

// drip MS: writes a line every MS milliseconds for ever (until a write fails).
int CmdDrip(int /*argc*/, char** argv) {
  long ms = std::atol(argv[2]);
  for (;;) {
    Say(1, "drip\n");
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
}

// trail FILE [N]: starts a grandchild that writes "tick" every 50 ms (at most 30 s, until a
// write fails), writes its process id into FILE, then N bytes and "trail" to standard output,
// and ends.
int CmdTrail(int argc, char** argv) {
  pid_t grandchild = fork();
  if (grandchild == 0) {
    signal(SIGPIPE, SIG_DFL);
    for (int i = 0; i < 600; ++i) {
      poll(nullptr, 0, 50);
      if (write(1, "tick\n", 5) != 5) _exit(1);
    }
    _exit(0);
  }
  WriteWhole(argv[2], std::to_string(grandchild) + "\n");
  long n = argc > 3 ? std::atol(argv[3]) : 0;
  std::string block(4096, 'b');
  while (n > 0) {
    size_t k = n < 4096 ? static_cast<size_t>(n) : 4096;
    WriteAll(1, block.data(), k);
    n -= static_cast<long>(k);
  }
  Say(1, "trail\n");
  return 0;
}

// take N: reads exactly N bytes of standard input (fewer at its end), never one more, writes
// them to standard output, and ends.
int CmdTake(int /*argc*/, char** argv) {
  long n = std::atol(argv[2]);
  char buf[4096];
  while (n > 0) {
    ssize_t r = read(0, buf, n < static_cast<long>(sizeof buf) ? static_cast<size_t>(n) : sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    WriteAll(1, buf, static_cast<size_t>(r));
    n -= r;
  }
  return 0;
}

// The commands, and how many arguments each needs at least.
struct Command {
  const char* name;
  int args;
  int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"args", 0, CmdArgs},
    {"exit", 1, CmdExit},
    {"argv0", 0, CmdArgv0},
    {"signal", 1, CmdSignal},
    {"interleave", 1, CmdInterleave},
    {"echo", 0, CmdEcho},
    {"cat", 0, CmdCat},
    {"bytes", 1, CmdBytes},
    {"zeros", 1, CmdZeros},
    {"big", 2, CmdBig},
    {"grow", 2, CmdGrow},
    {"fds", 0, CmdFds},
    {"quick", 1, CmdQuick},
    {"flood", 0, CmdFlood},
    {"pid", 0, CmdPid},
    {"trickle", 2, CmdTrickle},
    {"records", 1, CmdRecords},
    {"sigcat", 1, CmdSigcat},
    {"orphan", 0, CmdOrphan},
    {"trap", 0, CmdTrap},
    {"winch", 0, CmdWinch},
    {"orphans", 2, CmdOrphans},
    {"census", 0, CmdCensus},
    {"daemon", 2, CmdDaemon},
    {"stopself", 0, CmdStopself},
    {"family", 1, CmdFamily},
    {"pidecho", 0, CmdPidecho},
    {"nap", 1, CmdNap},
    {"drip", 1, CmdDrip},
    {"trail", 1, CmdTrail},
    {"take", 1, CmdTake},
};

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  for (const Command& c : kCommands)
    if (cmd == c.name && argc - 2 >= c.args) return c.run(argc, argv);
  Say(2, "testchild: unknown command\n");
  return 2;
}
