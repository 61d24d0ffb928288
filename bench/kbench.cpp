// Measures the monitor against its peers and same-chunk references, side by side in one
// run: start-up, throughput through both relays and the output relay alone, line round
// trips (three runs on all CPUs, with their spread), on all CPUs and with the whole pipeline
// pinned to one, the monitor's own peak memory, and the terminal road (--tty=always) against
// script and unbuffer. Prints a table, the ratios and the targets.
//
//   kbench KESTRAVO TESTCHILD        (QUICK=1 in the environment: smaller amounts;
//                                     BENCH_CPU=N: the CPU for the one-CPU rows;
//                                     ONLY=1 to 6: that section alone;
//                                     KESTRAVO_BEFORE=PATH: another build in the start-up rows)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_kestravo, g_child;
bool g_quick = false;
cpu_set_t g_allCpus;  // the mask we were started with
int g_oneCpu = 0;     // the CPU of the one-CPU rows

// Everything started while pinned (and this process, which feeds and reads the pipelines)
// runs on g_oneCpu only; children inherit the mask.
void Pin(bool one) {
  if (!one) {
    sched_setaffinity(0, sizeof g_allCpus, &g_allCpus);
    return;
  }
  cpu_set_t m;
  CPU_ZERO(&m);
  CPU_SET(g_oneCpu, &m);
  sched_setaffinity(0, sizeof m, &m);
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// Starts argv with the given descriptors as its standard handles (-1: /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int fds[3] = {in, out, err};
  for (int i = 0; i < 3; ++i) {
    if (fds[i] < 0) posix_spawn_file_actions_addopen(&fa, i, "/dev/null", O_RDWR, 0);
    else if (fds[i] != i) posix_spawn_file_actions_adddup2(&fa, fds[i], i);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Wait(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

void Row(const char* name, const std::string& value, const std::string& note = "") {
  std::printf("  %-44s %16s  %s\n", name, value.c_str(), note.c_str());
}

std::string Fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// ---- start-up ----

// Median wall times of each command, run in turn (one run of each per round), so that every
// command meets the machine in the same states: measured one after the other in blocks, a
// drift of the machine's state between the blocks shows up as a difference of the commands.
// The median wall time of each command and its median CPU time (user and system, its own and
// that of the children it reaped), the commands in turn, each round starting one further on
// so that none always runs right after the same other.
struct Startup {
  double wall, cpu;
};
std::vector<Startup> StartupMedians(const std::vector<std::vector<std::string>>& commands, int runs) {
  for (int i = 0; i < runs / 10 + 5; ++i)
    for (const auto& argv : commands) Wait(Spawn(argv, -1, -1));  // warm-up
  size_t n = commands.size();
  std::vector<std::vector<double>> t(n), cpu(n);
  for (int i = 0; i < runs; ++i)
    for (size_t k = 0; k < n; ++k) {
      size_t c = (k + static_cast<size_t>(i)) % n;
      double a = Now();
      pid_t pid = Spawn(commands[c], -1, -1);
      int st = 0;
      rusage ru{};
      while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
      }
      t[c].push_back(Now() - a);
      cpu[c].push_back(static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6);
    }
  std::vector<Startup> medians;
  for (size_t c = 0; c < n; ++c) medians.push_back({Median(t[c]), Median(cpu[c])});
  return medians;
}

// ---- throughput ----

// Runs a shell pipeline, feeding it bytes from memory when feed > 0; wall time to its end.
double Pipeline(const std::string& command, long long feed) {
  int p[2] = {-1, -1};
  if (feed > 0 && pipe2(p, O_CLOEXEC) != 0) return -1;
  double a = Now();
  pid_t pid = Spawn({"/bin/sh", "-c", command}, feed > 0 ? p[0] : -1, -1, 2);
  if (feed > 0) {
    close(p[0]);
    static char block[65536];
    long long left = feed;
    while (left > 0) {
      ssize_t w = write(p[1], block, static_cast<size_t>(std::min<long long>(left, sizeof block)));
      if (w <= 0) break;
      left -= w;
    }
    close(p[1]);
  }
  Wait(pid);
  return Now() - a;
}

// The monitor's VmHWM while it relays: sampled until it ends.
long PeakKiB(long long bytes) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = Spawn({g_kestravo, "/bin/cat"}, p[0], -1);
  close(p[0]);
  long peak = 0;
  static char block[65536];
  long long left = bytes;
  std::string status = "/proc/" + std::to_string(pid) + "/status";
  int n = 0;
  while (left > 0) {
    ssize_t w = write(p[1], block, static_cast<size_t>(std::min<long long>(left, sizeof block)));
    if (w <= 0) break;
    left -= w;
    if (++n % 64 == 0) {
      std::ifstream s(status);
      std::string key;
      while (s >> key) {
        if (key == "VmHWM:") {
          long v = 0;
          s >> v;
          peak = std::max(peak, v);
        }
      }
    }
  }
  close(p[1]);
  Wait(pid);
  return peak;
}

// ---- round trips ----

struct Trip {
  double median = 0, p99 = 0;
  double cpuUs = 0;  // CPU time per trip of the processes measured (the monitor's threads)
  std::vector<double> times;
  bool ok = false;
};

// The CPU time a process has used, all its threads, in nanoseconds (schedstat).
double CpuNs(pid_t pid) {
  double ns = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name + "/schedstat");
      double run = 0;
      if (in >> run) ns += run;
    }
    closedir(d);
  }
  return ns;
}

// The children of pid named name (the dd processes of a reference pipeline).
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      std::getline(in, line);
      size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent && line.substr(open + 1, close - open - 1) == name) out.push_back(pid);
    }
    closedir(d);
  }
  return out;
}

// A pipeline that echoes each line it is given: one line of 32 bytes written, read back.
struct Dialogue {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::vector<pid_t> measured;  // whose CPU time counts
  std::string got;
  bool ok = true;

  bool Start(const std::vector<std::string>& argv, const std::string& cpuOf) {
    int i[2], o[2];
    if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0) return false;
    pid = Spawn(argv, i[0], o[1]);
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = o[0];
    if (cpuOf.empty()) {
      measured = {pid};
    } else {
      for (int k = 0; k < 200 && measured.size() < 2; ++k) {
        measured = ChildrenNamed(pid, cpuOf);
        if (measured.size() < 2) usleep(1000);
      }
    }
    return pid > 0;
  }
  double Cpu() const {
    double ns = 0;
    for (pid_t p : measured) ns += CpuNs(p);
    return ns;
  }
  // One trip: seconds, or -1.
  double Once() {
    static const std::string line = std::string(31, 'x') + "\n";
    double a = Now();
    if (write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return ok = false, -1;
    got.clear();
    char buf[4096];
    while (got.find('\n') == std::string::npos) {
      pollfd pf{out, POLLIN, 0};
      if (poll(&pf, 1, 5000) <= 0) return ok = false, -1;
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return ok = false, -1;
      got.append(buf, static_cast<size_t>(n));
    }
    return Now() - a;
  }
  void Stop() {
    close(in);
    close(out);
    kill(pid, SIGTERM);
    Wait(pid);
  }
};

Trip Summary(std::vector<double> t, double cpuNs, bool ok) {
  Trip r;
  r.ok = ok && !t.empty();
  r.median = Median(t);
  r.p99 = Percentile(t, 0.99);
  r.cpuUs = t.empty() ? 0 : cpuNs / 1e3 / static_cast<double>(t.size());
  r.times = std::move(t);
  return r;
}

// One pipeline alone: count trips (after 50 warm-up trips).
Trip RoundTrips(const std::vector<std::string>& argv, int count, const std::string& cpuOf = "") {
  Dialogue d;
  if (!d.Start(argv, cpuOf)) return {};
  for (int i = 0; i < 50 && d.ok; ++i) d.Once();
  double cpu0 = d.Cpu();
  std::vector<double> t;
  for (int i = 0; i < count && d.ok; ++i) t.push_back(d.Once());
  double cpu = d.Cpu() - cpu0;
  d.Stop();
  return Summary(t, cpu, d.ok);
}

// Two pipelines at once, trip by trip in turn (a trip of the one, then of the other), so that
// both meet the machine in the same states; the ratio is the median of the trips' ratios.
struct Paired {
  Trip a, b;
  double ratio = 0;
};
Paired PairedTrips(const std::vector<std::string>& a, const std::vector<std::string>& b, int count,
                   const std::string& cpuOfB) {
  Dialogue da, db;
  Paired r;
  if (!da.Start(a, "") || !db.Start(b, cpuOfB)) return r;
  for (int i = 0; i < 50 && da.ok && db.ok; ++i) {
    da.Once();
    db.Once();
  }
  double ca = da.Cpu(), cb = db.Cpu();
  std::vector<double> ta, tb, ratios;
  for (int i = 0; i < count && da.ok && db.ok; ++i) {
    double x = da.Once(), y = db.Once();
    ta.push_back(x);
    tb.push_back(y);
    if (x > 0 && y > 0) ratios.push_back(x / y);
  }
  ca = da.Cpu() - ca;
  cb = db.Cpu() - cb;
  bool ok = da.ok && db.ok;
  da.Stop();
  db.Stop();
  r.a = Summary(ta, ca, ok);
  r.b = Summary(tb, cb, ok);
  r.ratio = Median(ratios);
  return r;
}

// The modes of a set of trip times: the peaks of a histogram in steps of 10 %, each with its
// share, for a row whose times fall into two groups (a thread found awake or woken).
std::string Modes(const std::vector<double>& t) {
  if (t.empty()) return "";
  std::map<int, int> bins;
  for (double v : t) bins[static_cast<int>(std::floor(std::log(std::max(v, 1e-9)) / std::log(1.1)))]++;
  std::vector<std::pair<int, int>> peaks;  // (count, bin) of local maxima holding 5 % or more
  for (auto it = bins.begin(); it != bins.end(); ++it) {
    int before = bins.count(it->first - 1) ? bins[it->first - 1] : 0;
    int after = bins.count(it->first + 1) ? bins[it->first + 1] : 0;
    if (it->second >= before && it->second >= after && it->second * 20 >= static_cast<int>(t.size()))
      peaks.push_back({it->second, it->first});
  }
  std::sort(peaks.rbegin(), peaks.rend());
  std::string s;
  for (size_t i = 0; i < peaks.size() && i < 2; ++i) {
    // The share of the trips around the peak (within 30 %).
    int around = 0;
    for (int k = -3; k <= 3; ++k) around += bins.count(peaks[i].second + k) ? bins[peaks[i].second + k] : 0;
    double us = std::pow(1.1, peaks[i].second + 0.5) * 1e6;
    s += (i ? ", " : "modes ") + Fmt("%.0f us", us) + Fmt(" (%.0f%%)", 100.0 * around / static_cast<double>(t.size()));
  }
  return s;
}


// ---- the terminal road ----

// What came through a program run by ThroughTerminal: the wall time until its output ended
// (-1: not within the bound), and the bytes that came out.
struct Through {
  double seconds = -1;
  long long out = 0;
};

// Runs argv with its standard input from the file input ("": /dev/null) and its output read
// and counted here; the output's end, or the bound, ends the measure. The program is then
// awaited (killed first when the bound ended it).
Through ThroughTerminal(const std::vector<std::string>& argv, const std::string& input, double boundSeconds) {
  static char sink[65536];
  int in = -1, out[2] = {-1, -1};
  if (!input.empty() && (in = open(input.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    if (in >= 0) close(in);
    return {};
  }
  double a = Now();
  pid_t pid = Spawn(argv, in, out[1], 2);
  if (in >= 0) close(in);
  close(out[1]);
  Through r;
  if (pid < 0) {
    close(out[0]);
    return r;
  }
  for (;;) {
    double remaining = boundSeconds - (Now() - a);
    if (remaining <= 0) break;
    pollfd pf{out[0], POLLIN, 0};
    int n = poll(&pf, 1, static_cast<int>(remaining * 1000) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t got = read(out[0], sink, sizeof sink);
    if (got <= 0) {
      r.seconds = Now() - a;
      break;
    }
    r.out += got;
  }
  close(out[0]);
  if (r.seconds < 0) kill(pid, SIGKILL);
  Wait(pid);
  return r;
}

// The same-chunk reference of the terminal road's output (kbench --pty-read CHUNK PROGRAM
// ARGUMENT...): PROGRAM on a new pseudo-terminal of its own, with no echo and no output
// processing, as kestravo --tty=always makes it into a pipe; its output read from the master
// CHUNK bytes at a time and written to standard output, as a relay of pieces of that size
// does it. Ends when the master reads end of data (EIO once the program's side is closed).
int PtyRead(int chunk, char** argv) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return 1;
  int s = open(ptsname(m), O_RDWR | O_NOCTTY);
  if (s < 0) return 1;
  termios t{};
  tcgetattr(s, &t);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(s, TCSANOW, &t);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(s, TIOCSCTTY, 0);
    for (int h = 0; h < 3; ++h) dup2(s, h);
    if (s > 2) close(s);
    execv(argv[0], argv);
    _exit(127);
  }
  close(s);
  static char buffer[65536];
  chunk = std::max(1, std::min(chunk, static_cast<int>(sizeof buffer)));
  for (;;) {
    ssize_t n = read(m, buffer, static_cast<size_t>(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      ssize_t w = write(1, buffer + at, static_cast<size_t>(n - at));
      if (w <= 0) return 1;
      at += w;
    }
  }
  Wait(pid);
  return 0;
}

// A file of bytes bytes in lines of 256 (255 'x' and a line feed), as a terminal's line
// editing wants its input; its path, or "" when it cannot be written.
std::string LinesFile(long long bytes) {
  char path[] = "/tmp/kbench-lines-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  static char lines[65536];
  std::memset(lines, 'x', sizeof lines);
  for (size_t i = 255; i < sizeof lines; i += 256) lines[i] = '\n';
  for (long long left = bytes; left > 0;) {
    ssize_t w = write(fd, lines, static_cast<size_t>(std::min<long long>(left, sizeof lines)));
    if (w <= 0) {
      close(fd);
      unlink(path);
      return "";
    }
    left -= w;
  }
  close(fd);
  return path;
}

// ---- pipe memory ----

// 100 idle monitors of one user, each with a pipe on its standard input and one on its
// standard output (300 bytes through each), then a new pipe of the same user: its size in
// KiB, whether it can be grown to 1 MiB, and the size of a monitor's output pipe (the
// caller's). As root it runs as user 65534, for which the user's limits count.
std::string PipeMemory() {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    std::vector<std::pair<pid_t, int>> monitors;
    std::vector<int> keep;
    for (int i = 0; i < 100; ++i) {
      int in[2], out[2];
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) break;
      pid_t m = Spawn({g_kestravo, g_child, "cat"}, in[0], out[1]);
      close(in[0]);
      close(out[1]);
      std::string block(300, 'x');
      if (write(in[1], block.data(), block.size()) != 300) break;
      size_t got = 0;
      char buf[4096];
      while (got < 300) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      monitors.push_back({m, in[1]});
      keep.push_back(out[0]);
    }
    int p[2];
    std::string r = "failed";
    if (pipe(p) == 0) {
      int size = fcntl(p[0], F_GETPIPE_SZ);
      bool grows = fcntl(p[0], F_SETPIPE_SZ, 1 << 20) >= 0;
      int callers = keep.empty() ? 0 : fcntl(keep[0], F_GETPIPE_SZ);
      r = std::to_string(size / 1024) + " KiB, " + (grows ? "grows to 1 MiB" : "cannot grow") +
          "; a monitor's output pipe " + std::to_string(callers / 1024) + " KiB";
    }
    for (auto& m : monitors) close(m.second);
    for (auto& m : monitors) Wait(m.first);
    ssize_t w = write(report[1], r.data(), r.size());
    (void)w;
    _exit(0);
  }
  close(report[1]);
  std::string r;
  char buf[256];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
  close(report[0]);
  Wait(pid);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--pty-read") return PtyRead(std::atoi(argv[2]), argv + 3);
  if (argc < 3) {
    std::fprintf(stderr, "usage: kbench KESTRAVO TESTCHILD\n");
    return 2;
  }
  g_kestravo = argv[1];
  g_child = argv[2];
  g_quick = std::getenv("QUICK") != nullptr && std::string(std::getenv("QUICK")) == "1";
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  sched_getaffinity(0, sizeof g_allCpus, &g_allCpus);
  g_oneCpu = -1;
  if (const char* c = std::getenv("BENCH_CPU")) g_oneCpu = std::atoi(c);
  for (int c = 0; g_oneCpu < 0 && c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &g_allCpus)) g_oneCpu = c;
  int only = std::getenv("ONLY") != nullptr ? std::atoi(std::getenv("ONLY")) : 0;
  auto runs_section = [only](int n) { return only == 0 || only == n; };
  std::string truePath = Which("true"), dd = Which("dd"), cat = Which("cat"), setsid = Which("setsid");
  std::string tini = Which("tini"), dumbInit = Which("dumb-init"), socat = Which("socat"),
              script = Which("script"), unbuffer = Which("unbuffer");
  std::vector<std::string> missing;
  for (auto [name, path] : {std::pair<const char*, std::string>{"tini", tini}, {"dumb-init", dumbInit},
                            {"socat", socat}, {"script", script}, {"unbuffer", unbuffer}})
    if (path.empty()) missing.push_back(name);
  std::printf("kbench: %s run, %d CPUs, one-CPU rows on CPU %d\n", g_quick ? "quick" : "full",
              CPU_COUNT(&g_allCpus), g_oneCpu);
  if (!missing.empty()) {
    std::printf("peers not installed (not measured):");
    for (auto& m : missing) std::printf(" %s", m.c_str());
    std::printf("  (apt-get install tini dumb-init socat expect)\n");
  }

  // 1. start-up, on all CPUs (1a) and with every command pinned to one (1b)
  int runs = g_quick ? 100 : 400;
  double tMon[2] = {}, tTini[2] = {}, cMon[2] = {}, cTini[2] = {};
  for (int one = 0; one < 2 && runs_section(1); ++one) {
  std::printf("\n1%c. start-up, %s, median wall and CPU time of %d runs, the commands in turn\n", one ? 'b' : 'a',
              one ? "on one CPU" : "all CPUs", runs);
  std::vector<std::vector<std::string>> commands = {{truePath}, {g_kestravo, truePath}};
  if (!tini.empty()) commands.push_back({tini, "-s", "--", truePath});
  if (!dumbInit.empty()) commands.push_back({dumbInit, truePath});
  // Another build of the monitor (KESTRAVO_BEFORE=PATH), in the same rounds: a change's
  // start-up cost, paired.
  const char* before = std::getenv("KESTRAVO_BEFORE");
  if (before != nullptr && *before != '\0') commands.push_back({before, truePath});
  Pin(one == 1);
  std::vector<Startup> t = StartupMedians(commands, runs);
  Pin(false);
  double tTrue = t[0].wall;
  tMon[one] = t[1].wall;
  cMon[one] = t[1].cpu;
  size_t next = 2;
  auto both = [](const Startup& s) { return Fmt("%.3f ms", s.wall * 1e3) + Fmt(" (CPU %.3f)", s.cpu * 1e3); };
  Row("true", both(t[0]));
  Row("kestravo true", both(t[1]), Fmt("%.2fx true", tMon[one] / tTrue));
  if (!tini.empty()) {
    tTini[one] = t[next].wall;
    cTini[one] = t[next].cpu;
    Row("tini -s -- true", both(t[next]),
        Fmt("%.2fx true, kestravo/tini ", tTini[one] / tTrue) + Fmt("%.2f", tMon[one] / tTini[one]) +
            Fmt(", CPU %.2f", cMon[one] / cTini[one]));
    ++next;
  }
  if (!dumbInit.empty()) {
    double d = t[next].wall;
    Row("dumb-init true", both(t[next]),
        Fmt("%.2fx true, kestravo/dumb-init ", d / tTrue) + Fmt("%.2f", tMon[one] / d) +
            Fmt(", CPU %.2f", cMon[one] / t[next].cpu));
    ++next;
  }
  if (before != nullptr && *before != '\0') {
    Row("KESTRAVO_BEFORE true", both(t[next]),
        Fmt("kestravo/before %.2f", tMon[one] / t[next].wall) + Fmt(", CPU %.2f", cMon[one] / t[next].cpu));
  }
  }

  // 2. throughput: every round runs each monitor row right next to its reference, on all
  // CPUs and pinned to one; the ratios are medians of the ratios within a round.
  long long bytes = (g_quick ? 64LL : 512LL) << 20;
  int rounds = g_quick ? 3 : 5;
  std::string mib = std::to_string(bytes >> 20);
  std::string ddq = dd + " bs=256 status=none";
  struct Case {
    const char* name;
    std::string command;
    bool feed;
    std::vector<double> t[2];  // [0] all CPUs, [1] one CPU
  } cases[] = {
      {"both relays: kestravo cat", g_kestravo + " " + cat + " >/dev/null", true, {}},
      {"both relays: dd bs=256 | cat | dd bs=256", ddq + " | " + cat + " | " + ddq + " >/dev/null", true, {}},
      {"output relay: kestravo gen", g_kestravo + " " + g_child + " zeros " + std::to_string(bytes) + " >/dev/null", false, {}},
      {"output relay: gen | dd bs=256", g_child + " zeros " + std::to_string(bytes) + " | " + ddq + " >/dev/null", false, {}},
      // The monitor's child has a session of its own, and the kernel schedules each session as
      // a group of its own: a different race from the plain pipeline's.
      {"both relays: dd bs=256 | setsid -w cat | dd bs=256",
       ddq + " | " + setsid + " -w " + cat + " | " + ddq + " >/dev/null", true, {}},
  };
  std::vector<double> paired[2][3];  // [pinned][both relays, output relay, both relays / setsid ref]
  double ratio[2][3] = {};
  if (runs_section(2)) {
  for (int r = 0; r < rounds; ++r)
    for (int one = 0; one < 2; ++one) {
      Pin(one == 1);
      for (Case& c : cases) c.t[one].push_back(Pipeline(c.command, c.feed ? bytes : 0));
      for (int path = 0; path < 2; ++path)
        paired[one][path].push_back(cases[2 * path + 1].t[one].back() / cases[2 * path].t[one].back());
      paired[one][2].push_back(cases[4].t[one].back() / cases[0].t[one].back());
      Pin(false);
    }
  for (int one = 0; one < 2; ++one) {
    std::printf("\n2%c. throughput, %s MiB, %s, median of %d rounds\n", one ? 'b' : 'a', mib.c_str(),
                one ? "the whole pipeline on one CPU" : "all CPUs", rounds);
    for (const Case& c : cases) Row(c.name, Fmt("%.0f MiB/s", static_cast<double>(bytes >> 20) / Median(c.t[one])));
    for (int k = 0; k < 3; ++k) ratio[one][k] = Median(paired[one][k]);
    Row("paired ratio both relays (kestravo / ref)", Fmt("%.2f", ratio[one][0]));
    Row("paired ratio both relays (kestravo / setsid ref)", Fmt("%.2f", ratio[one][2]));
    Row("paired ratio output relay (kestravo / ref)", Fmt("%.2f", ratio[one][1]));
  }
  }

  // 3. round trips: the monitor and the two-hop reference run at once, trip by trip in turn
  int trips = g_quick ? 3000 : 10000;
  std::vector<std::string> echo = {g_child, "echo"};
  std::vector<std::string> monitorEcho = {g_kestravo, g_child, "echo"};
  std::vector<std::string> twoHop = {"/bin/sh", "-c", ddq + " | " + g_child + " echo | " + ddq};
  Paired pairs[3];  // all CPUs (the median of three runs), one CPU, one CPU beside a busy task
  for (int one = 0; one < 3 && runs_section(3); ++one) {
    const char* where[] = {"all CPUs", "the whole pipeline on one CPU",
                           "on one CPU beside a busy task on the same CPU"};
    std::printf("\n3%c. round trip of a 32-byte line, %d times, %s\n", "abc"[one], trips, where[one]);
    Pin(one >= 1);
    pid_t busy = -1;
    if (one == 2) busy = Spawn({"/bin/sh", "-c", "while :; do :; done"}, -1, -1);
    Trip plain = RoundTrips(echo, trips);
    // On all CPUs the trips fall into regimes (processors that idle between trips or not) that
    // change from run to run: three runs, the median one shown, and all three after it.
    std::vector<Paired> tries;
    for (int k = 0; k < (one == 0 ? 3 : 1); ++k) tries.push_back(PairedTrips(monitorEcho, twoHop, trips, "dd"));
    std::sort(tries.begin(), tries.end(), [](const Paired& x, const Paired& y) { return x.ratio < y.ratio; });
    pairs[one] = tries[tries.size() / 2];
    auto show = [](const char* name, const Trip& t, const std::string& extra = "") {
      Row(name, t.ok ? Fmt("%.1f us", t.median * 1e6) : "failed",
          t.ok ? Fmt("p99 %.1f us", t.p99 * 1e6) + extra : "");
    };
    show("child on plain pipes", plain);
    show("kestravo", pairs[one].a, Fmt(", CPU %.1f us/trip", pairs[one].a.cpuUs) +
                                       (one == 0 ? "; " + Modes(pairs[one].a.times) : ""));
    show("dd bs=256 | child | dd bs=256", pairs[one].b, Fmt(", CPU %.1f us/trip (the dd)", pairs[one].b.cpuUs));
    if (one < 2) {
      if (!socat.empty()) show("socat", RoundTrips({socat, "-", "EXEC:" + g_child + " echo"}, trips));
      if (!script.empty())
        show("script", RoundTrips({script, "-qfec", "stty -echo; exec " + g_child + " echo", "/dev/null"}, trips));
      if (!unbuffer.empty()) show("unbuffer", RoundTrips({unbuffer, "-p", g_child, "echo"}, trips));
    }
    if (busy > 0) {
      kill(busy, SIGKILL);
      Wait(busy);
    }
    Pin(false);
    Row("paired ratio (kestravo / two-hop reference)", Fmt("%.2f", pairs[one].ratio));
    if (tries.size() > 1) {
      std::string each, cpu;
      for (const Paired& p : tries) {
        each += Fmt(" %.2f", p.ratio);
        cpu += Fmt(" %.0f", p.a.cpuUs) + Fmt("/%.0f", p.b.cpuUs);
      }
      Row("the three runs, ratios", each, Fmt("spread %.2f", tries.back().ratio - tries.front().ratio));
      Row("the three runs, CPU us/trip (ours/dd)", cpu);
    }
  }
  // An idle monitor (its child waits for input) uses no CPU.
  double idleUs = -1;
  if (runs_section(3)) {
    Dialogue idle;
    if (idle.Start(monitorEcho, "")) {
      idle.Once();  // under way: the relays have run once
      double c0 = idle.Cpu();
      usleep(g_quick ? 200000 : 1000000);
      idleUs = (idle.Cpu() - c0) / 1e3;
      idle.Stop();
    }
    std::printf("\n3d. an idle monitor (its child waits for input), %s s\n", g_quick ? "0.2" : "1");
    Row("CPU time", Fmt("%.0f us", idleUs));
  }
  // A slow dialogue, a line every few hundred milliseconds as a person types: the relays look
  // for the next piece only while answers come back within their bound, so between these
  // pieces they sleep. Measured after as many slow trips as the look-ahead remembers gaps.
  Trip slow;
  const int slowGapMs = g_quick ? 150 : 250, slowWarm = 20, slowTrips = g_quick ? 10 : 20;
  if (runs_section(3)) {
    Dialogue d;
    if (d.Start(monitorEcho, "")) {
      std::vector<double> t;
      double c0 = 0;
      for (int i = 0; i < slowWarm + slowTrips && d.ok; ++i) {
        if (i == slowWarm) c0 = d.Cpu();
        usleep(static_cast<useconds_t>(slowGapMs) * 1000);
        double x = d.Once();
        if (i >= slowWarm) t.push_back(x);
      }
      double cpu = d.Cpu() - c0;
      bool ok = d.ok;
      d.Stop();
      slow = Summary(t, cpu, ok);
    }
    std::printf("\n3e. a slow dialogue: a line every %d ms, %d times (after %d), all CPUs\n", slowGapMs, slowTrips,
                slowWarm);
    Row("kestravo", slow.ok ? Fmt("%.1f us", slow.median * 1e6) : "failed",
        slow.ok ? Fmt("CPU %.1f us/trip", slow.cpuUs) : "");
  }

  // 4. peak memory
  long peak = 0;
  if (runs_section(4)) {
    peak = PeakKiB(bytes / 4);
    std::printf("\n4. peak memory of the monitor while relaying %lld MiB\n", (bytes / 4) >> 20);
    Row("VmHWM", std::to_string(peak) + " KiB");
  }

  // 5. pipe memory
  if (runs_section(5)) {
    std::ifstream soft("/proc/sys/fs/pipe-user-pages-soft");
    long pages = 0;
    soft >> pages;
    std::printf("\n5. pipe memory: 100 idle monitors of one user (soft limit %ld pages), then a new pipe\n", pages);
    Row("a new pipe of that user", PipeMemory());
  }

  // 6. the terminal road: the program on a pseudo-terminal (kestravo --tty=always) against
  // script and unbuffer, with the same bytes through every one: their terminals echo nothing
  // (script -E never; unbuffer -p sets -echo itself) and put no CR before each LF (stty -onlcr
  // before the program; unbuffer without -p sets -opost itself), as kestravo's terminal does
  // into a pipe. The input is lines of 256 bytes, as a terminal's line editing wants it.
  struct TtyRoad {
    double ratio[2][3] = {};  // [pinned][both relays / script, output relay / script, / unbuffer]
    Paired trips[2][2];       // [pinned][against script, against unbuffer]
  } tty;
  if (runs_section(6)) {
    long long ttyBytes = (g_quick ? 16LL : 64LL) << 20;
    std::string ttyMib = std::to_string(ttyBytes >> 20), gen = std::to_string(ttyBytes);
    // From a file: script ends before the last lines are through when its input is a pipe.
    std::string lines = LinesFile(ttyBytes);
    char selfPath[4096];
    ssize_t selfLength = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    std::string self = selfLength > 0 ? std::string(selfPath, static_cast<size_t>(selfLength)) : argv[0];
    auto scriptOf = [&](const std::string& command) {
      return std::vector<std::string>{script, "-q", "-f", "-E", "never", "-e", "-c", "stty -onlcr; exec " + command,
                                      "/dev/null"};
    };
    struct TtyCase {
      const char* name;
      std::vector<std::string> argv;
      bool feed, present;
      std::vector<double> t[2];
      bool whole[2] = {true, true};  // every byte came out, in every round
    } ttyCases[] = {
        {"both relays: kestravo --tty=always cat", {g_kestravo, "--tty=always", cat}, true, true, {}},
        {"both relays: script", scriptOf(cat), true, !script.empty(), {}},
        {"output relay: kestravo --tty=always gen", {g_kestravo, "--tty=always", g_child, "zeros", gen}, false, true, {}},
        {"output relay: script", scriptOf(g_child + " zeros " + gen), false, !script.empty(), {}},
        {"output relay: unbuffer", {unbuffer, g_child, "zeros", gen}, false, !unbuffer.empty(), {}},
        {"output relay: pty read 256 (reference)", {self, "--pty-read", "256", g_child, "zeros", gen}, false, true, {}},
        {"output relay: pty read 4096", {self, "--pty-read", "4096", g_child, "zeros", gen}, false, true, {}},
    };
    std::vector<double> ttyPaired[2][4];
    for (int r = 0; r < rounds; ++r)
      for (int one = 0; one < 2; ++one) {
        Pin(one == 1);
        for (TtyCase& c : ttyCases) {
          if (!c.present) continue;
          Through th = ThroughTerminal(c.argv, c.feed ? lines : "", 60);
          if (th.seconds < 0 || th.out != ttyBytes) c.whole[one] = false;
          c.t[one].push_back(th.seconds);
        }
        Pin(false);
        auto pairOf = [&](int ref, int ours, int slot) {
          if (ttyCases[ref].present && ttyCases[ref].whole[one] && ttyCases[ours].whole[one])
            ttyPaired[one][slot].push_back(ttyCases[ref].t[one].back() / ttyCases[ours].t[one].back());
        };
        pairOf(1, 0, 0);
        pairOf(3, 2, 1);
        pairOf(4, 2, 2);
        pairOf(5, 2, 3);
      }
    for (int one = 0; one < 2; ++one) {
      std::printf("\n6%c. the terminal road: throughput, %s MiB, %s, median of %d rounds\n", one ? 'b' : 'a',
                  ttyMib.c_str(), one ? "the whole pipeline on one CPU" : "all CPUs", rounds);
      for (const TtyCase& c : ttyCases) {
        if (!c.present) {
          Row(c.name, "not installed");
          continue;
        }
        Row(c.name, c.whole[one] ? Fmt("%.0f MiB/s", static_cast<double>(ttyBytes >> 20) / Median(c.t[one])) : "failed",
            c.whole[one] ? "" : "(not every byte came out in time)");
      }
      // unbuffer -p for both relays: its writes to the program's terminal block while the
      // program's output fills that terminal, which it is not reading then.
      if (one == 0 && !unbuffer.empty()) {
        Through th = ThroughTerminal({unbuffer, "-p", "sh", "-c", "stty -onlcr; exec " + cat}, lines, 5);
        Row("both relays: unbuffer -p", th.seconds < 0 ? "stalled" : Fmt("%.0f MiB/s", static_cast<double>(ttyBytes >> 20) / th.seconds),
            th.seconds < 0 ? Fmt("%.1f", static_cast<double>(th.out) / (1 << 20)) + " of " + ttyMib + " MiB out in 5 s" : "");
      }
      const char* names[4] = {"paired ratio both relays (kestravo / script)", "paired ratio output relay (kestravo / script)",
                              "paired ratio output relay (kestravo / unbuffer)", "paired ratio output relay (kestravo / ref)"};
      for (int k = 0; k < 4; ++k) {
        double ratio = Median(ttyPaired[one][k]);
        if (k < 3) tty.ratio[one][k] = ratio;
        if (!ttyPaired[one][k].empty()) Row(names[k], Fmt("%.2f", ratio));
      }
    }
    if (!lines.empty()) unlink(lines.c_str());
    // The round trip of section 3 on the terminal road, paired with each peer in turn.
    std::vector<std::string> ttyEcho = {g_kestravo, "--tty=always", g_child, "echo"};
    std::vector<std::string> scriptEcho = scriptOf(g_child + " echo");
    std::vector<std::string> unbufferEcho = {unbuffer, "-p", "sh", "-c", "stty -onlcr; exec " + g_child + " echo"};
    for (int one = 0; one < 2; ++one) {
      std::printf("\n6%c. the terminal road: round trip of a 32-byte line, %d times, %s\n", one ? 'd' : 'c', trips,
                  one ? "the whole pipeline on one CPU" : "all CPUs");
      Pin(one == 1);
      auto show = [](const char* name, const Trip& t) {
        Row(name, t.ok ? Fmt("%.1f us", t.median * 1e6) : "failed",
            t.ok ? Fmt("p99 %.1f us", t.p99 * 1e6) + Fmt(", CPU %.1f us/trip", t.cpuUs) : "");
      };
      const char* peerNames[2] = {"script", "unbuffer -p"};
      bool present[2] = {!script.empty(), !unbuffer.empty()};
      const std::vector<std::string>* peers[2] = {&scriptEcho, &unbufferEcho};
      for (int k = 0; k < 2; ++k) {
        if (!present[k]) {
          Row(peerNames[k], "not installed");
          continue;
        }
        tty.trips[one][k] = PairedTrips(ttyEcho, *peers[k], trips, "");
        show(k == 0 ? "kestravo --tty=always (beside script)" : "kestravo --tty=always (beside unbuffer)",
             tty.trips[one][k].a);
        show(peerNames[k], tty.trips[one][k].b);
        Row(k == 0 ? "paired ratio (kestravo / script)" : "paired ratio (kestravo / unbuffer)",
            Fmt("%.2f", tty.trips[one][k].ratio));
      }
      Pin(false);
    }
  }

  std::printf("\ntargets\n");
  auto target = [](const char* what, bool measured, bool met, const std::string& detail) {
    std::printf("  %-46s %s  %s\n", what, !measured ? "not measured" : met ? "met" : "NOT MET", detail.c_str());
  };
  const std::string noTini = "(tini is not installed)";
  target("start-up wall <= 0.93 of tini, all CPUs", !tini.empty() && tMon[0] > 0, tMon[0] <= 0.93 * tTini[0],
         tini.empty() ? noTini : Fmt("%.2f", tMon[0] / tTini[0]));
  target("start-up CPU <= 1.05 of tini, all CPUs", !tini.empty() && cMon[0] > 0, cMon[0] <= 1.05 * cTini[0],
         tini.empty() ? noTini : Fmt("%.2f", cMon[0] / cTini[0]));
  target("start-up wall and CPU <= tini's, one CPU", !tini.empty() && tMon[1] > 0,
         tMon[1] <= tTini[1] && cMon[1] <= cTini[1],
         tini.empty() ? noTini : Fmt("%.2f", tMon[1] / tTini[1]) + Fmt(" / %.2f", cMon[1] / cTini[1]));
  target("throughput one CPU, both relays >= 1.22", ratio[1][0] > 0, ratio[1][0] >= 1.22,
         Fmt("%.2f", ratio[1][0]) + Fmt(" (%.2f of the setsid reference)", ratio[1][2]));
  target("throughput all CPUs, both relays >= 1.5", ratio[0][0] > 0, ratio[0][0] >= 1.5,
         Fmt("%.2f", ratio[0][0]) + Fmt(" (%.2f of the setsid reference)", ratio[0][2]));
  target("round trip all CPUs <= 0.6, median of three", pairs[0].a.ok && pairs[0].b.ok, pairs[0].ratio <= 0.6,
         Fmt("%.2f", pairs[0].ratio));
  target("round trip all CPUs, CPU <= 3x the dd's", pairs[0].a.ok && pairs[0].b.ok,
         pairs[0].a.cpuUs <= 3 * pairs[0].b.cpuUs,
         Fmt("%.0f", pairs[0].a.cpuUs) + Fmt(" / %.0f us/trip", pairs[0].b.cpuUs));
  target("round trip one CPU <= 0.85 of two-hop, paired", pairs[1].a.ok && pairs[1].b.ok, pairs[1].ratio <= 0.85,
         Fmt("%.2f", pairs[1].ratio));
  target("round trip beside a busy task <= 1.05, paired", pairs[2].a.ok && pairs[2].b.ok, pairs[2].ratio <= 1.05,
         Fmt("%.2f", pairs[2].ratio));
  target("an idle monitor uses no CPU", idleUs >= 0, idleUs >= 0 && idleUs < 50, Fmt("%.0f us", idleUs));
  // No look-ahead where it cannot pay: between slow pieces, and on one CPU (there the monitor's
  // CPU per trip is about the two dd's).
  target("a slow dialogue: no CPU between pieces", slow.ok, slow.cpuUs < 200, Fmt("CPU %.1f us/trip", slow.cpuUs));
  target("one CPU: no look-ahead, CPU <= 1.5 of two-hop", pairs[1].a.ok && pairs[1].b.ok,
         pairs[1].a.cpuUs <= 1.5 * pairs[1].b.cpuUs,
         Fmt("CPU %.1f", pairs[1].a.cpuUs) + Fmt(" / %.1f us/trip", pairs[1].b.cpuUs));
  target("peak memory <= 900 KiB", peak > 0, peak <= 900, std::to_string(peak) + " KiB");
  // The terminal road at least as good as script and unbuffer, on all CPUs and on one.
  const char* ttyTargets[3] = {"terminal throughput, both relays >= script", "terminal throughput, output >= script",
                               "terminal throughput, output >= unbuffer"};
  for (int k = 0; k < 3; ++k) {
    bool measured = tty.ratio[0][k] > 0 && tty.ratio[1][k] > 0;
    target(ttyTargets[k], measured, tty.ratio[0][k] >= 1.0 && tty.ratio[1][k] >= 1.0,
           Fmt("%.2f all CPUs", tty.ratio[0][k]) + Fmt(", %.2f one CPU", tty.ratio[1][k]));
  }
  const char* tripTargets[2] = {"terminal round trip <= script's, paired", "terminal round trip <= unbuffer's, paired"};
  for (int k = 0; k < 2; ++k) {
    const Paired* p[2] = {&tty.trips[0][k], &tty.trips[1][k]};
    bool measured = p[0]->a.ok && p[0]->b.ok && p[1]->a.ok && p[1]->b.ok;
    target(tripTargets[k], measured, p[0]->ratio <= 1.0 && p[1]->ratio <= 1.0,
           Fmt("%.2f all CPUs", p[0]->ratio) + Fmt(", %.2f one CPU", p[1]->ratio));
  }
  return 0;
}
