#include "tests/support/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kt {

namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

void SetCloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Reads what is ready on the open ends; false when nothing is open any more.
bool Pump(Proc& p, int timeoutMs) {
  pollfd fds[3];
  std::string* bufs[3];
  int* ends[3];
  int n = 0;
  auto add = [&](int& fd, std::string& buf) {
    if (fd < 0) return;
    fds[n] = pollfd{fd, POLLIN, 0};
    bufs[n] = &buf;
    ends[n] = &fd;
    ++n;
  };
  add(p.out, p.outText);
  add(p.err, p.errText);
  add(p.master, p.ttyText);
  if (n == 0) return false;
  int r = poll(fds, static_cast<nfds_t>(n), timeoutMs);
  if (r <= 0) return true;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buf[65536];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      bufs[i]->append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(*ends[i]);  // end of data, or EIO: the terminal's other side is gone
      *ends[i] = -1;
    }
  }
  return true;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && fd >= 0) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(w);
  }
}

bool Reap(Proc& p, bool block) {
  if (p.status != -1 || p.pid < 0) return true;
  int st;
  pid_t r = waitpid(p.pid, &st, block ? 0 : WNOHANG);
  if (r == p.pid) {
    p.status = st;
    return true;
  }
  return false;
}

bool WaitText(Proc& p, std::string& buf, const std::string& text, int timeoutMs) {
  return WaitFor(p, [&] { return buf.find(text) != std::string::npos; }, timeoutMs);
}

int OpenFor(Io io, const std::string& file, int flags) {
  if (io == Io::DevNull) return open("/dev/null", O_RDWR);
  if (io == Io::File) return open(file.c_str(), flags, 0644);
  return -1;
}

// Sleeps at most timeoutMs until process pid (ours or not) has ended; true when it has, or
// when there is no such process any more. A descriptor for the process becomes readable
// when it ends: no polling where the system has it.
bool AwaitExit(pid_t pid, int timeoutMs) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    if (errno == ESRCH) return true;
    struct timespec ts{0, 5000000};
    nanosleep(&ts, nullptr);
    return false;
  }
  pollfd f{pidfd, POLLIN, 0};
  int r = poll(&f, 1, timeoutMs);
  close(pidfd);
  return r > 0;
}

// One child of ours that is still there, or -1: the children of each of our threads.
pid_t SomeChild() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    long pid = 0;
    if (in >> pid) return static_cast<pid_t>(pid);
  }
  return -1;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Our environment with the test programs' directory first on PATH, then the given entries,
// each replacing one of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  const char* path = std::getenv("PATH");
  std::vector<std::string> add = {std::string("PATH=") + TESTCHILD_DIR + ":" +
                                  (path != nullptr ? path : "/usr/bin:/bin")};
  add.insert(add.end(), extra.begin(), extra.end());
  for (const std::string& a : add) {
    bool replaced = false;
    for (std::string& e : env) {
      if (NameOf(e) == NameOf(a)) {
        e = a;
        replaced = true;
        break;
      }
    }
    if (!replaced) env.push_back(a);
  }
  return env;
}

}  // namespace

Proc::~Proc() {
  if (pid > 0 && status == -1) {
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
  }
  for (int fd : {master, in, out, err, slave})
    if (fd >= 0) close(fd);
}

bool Start(const SpawnOptions& o, Proc& p) {
  int inP[2] = {-1, -1}, outP[2] = {-1, -1}, errP[2] = {-1, -1};
  int master = -1, slave = -1;
  if (o.in == Io::Pipe && pipe(inP) != 0) return false;
  if (o.out == Io::Pipe && pipe(outP) != 0) return false;
  if (o.out == Io::Pipe && o.outPipeSize > 0 && fcntl(outP[0], F_SETPIPE_SZ, o.outPipeSize) < 0) return false;
  if (o.err == Io::Pipe && !o.mergeErr && pipe(errP) != 0) return false;
  if (o.terminal || o.in == Io::Tty || o.out == Io::Tty || o.err == Io::Tty) {
    // Echo and output processing off, so that the bytes seen are the program's own.
    termios t{};
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);  // speed 0 would mean a hang-up
    t.c_lflag |= ISIG;
    t.c_cc[VINTR] = 3;
    t.c_cc[VMIN] = 1;
    if (o.lineMode) {
      t.c_iflag |= ICRNL;
      t.c_lflag |= ICANON;
      t.c_cc[VEOF] = 4;
      t.c_cc[VERASE] = 0x7F;
      t.c_cc[VSUSP] = 26;
      t.c_cc[VQUIT] = 28;
    }
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(o.columns);
    ws.ws_row = o.columns > 0 ? 24 : 0;
    if (openpty(&master, &slave, nullptr, o.userModes ? nullptr : &t, &ws) != 0) return false;
    SetCloexec(master);
  }
  // The leader of a foreground job says the job's id here.
  int report[2] = {-1, -1};
  if (o.foreground && pipe2(report, O_CLOEXEC) != 0) return false;
  std::vector<std::string> env = ChildEnvironment(o.env);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = o.argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int inFile = OpenFor(o.in, o.inFile, O_RDONLY);
  int outFile = OpenFor(o.out, o.outFile, O_WRONLY | O_CREAT | (o.appendOut ? O_APPEND : O_TRUNC));
  int errFile = OpenFor(o.err, o.outFile, O_WRONLY | O_CREAT | O_APPEND);

  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (slave >= 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
    } else {
      setsid();  // no controlling terminal at all
    }
    auto place = [&](Io io, int pipeEnd, int file, int target) {
      switch (io) {
        case Io::Pipe: dup2(pipeEnd, target); break;
        case Io::Tty: dup2(slave, target); break;
        case Io::DevNull:
        case Io::File: dup2(file, target); break;
        case Io::Closed: close(target); break;
      }
    };
    place(o.in, inP[0], inFile, 0);
    place(o.out, outP[1], outFile, 1);
    if (o.mergeErr) dup2(1, 2);
    else place(o.err, errP[1], errFile, 2);
    if (o.foreground) {
      dup2(report[1], 3);
      SetCloexec(3);
    }
    for (int fd = o.foreground ? 4 : 3; fd < 1024; ++fd) close(fd);
    DefaultSignals();
    if (o.foreground) {
      // As a shell with job control runs a command: the program in a group of its own, given
      // the terminal's foreground before it runs; the leader waits for its end (not for its
      // stops) and ends the same way.
      pid_t inner = fork();
      if (inner == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);  // the change comes from a group not yet in the foreground
        int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (tty >= 0) tcsetpgrp(tty, getpid());
        DefaultSignals();
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
      }
      setpgid(inner, inner);
      ssize_t w = write(3, &inner, sizeof inner);
      (void)w;
      int st = 0;
      while (waitpid(inner, &st, 0) < 0 && errno == EINTR) {
      }
      if (WIFSIGNALED(st)) {
        rlimit none{0, 0};  // no core file of the leader's
        setrlimit(RLIMIT_CORE, &none);
        raise(WTERMSIG(st));
      }
      _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    if (o.background) {
      // As a shell runs "prog &": the program in a group of its own, not the foreground one.
      pid_t inner = fork();
      if (inner == 0) {
        setpgid(0, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
      }
      int st = 0;
      while (waitpid(inner, &st, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(126);
  }
  // Our copy of the terminal's slave side stays open while the process lives: the last
  // close of a controlling terminal hangs its session up.
  if (slave >= 0) SetCloexec(slave);
  p.slave = slave;
  for (int fd : {inP[0], outP[1], errP[1], inFile, outFile, errFile})
    if (fd >= 0) close(fd);
  p.pid = pid;
  p.program = pid;
  if (o.foreground) {
    close(report[1]);
    pid_t inner = -1;
    ssize_t n;
    do {
      n = read(report[0], &inner, sizeof inner);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof inner)) p.program = inner;
  }
  p.master = master;
  p.in = inP[1];
  p.out = outP[0];
  p.err = errP[0];
  for (int fd : {p.in, p.out, p.err})
    if (fd >= 0) SetCloexec(fd);
  return true;
}

void DefaultSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);  // the C library's own refused
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void Send(Proc& p, const std::string& bytes) { WriteAll(p.in, bytes); }

void Type(Proc& p, const std::string& keys) { WriteAll(p.master, keys); }

void CloseInput(Proc& p) {
  if (p.in >= 0) close(p.in);
  p.in = -1;
}

bool WaitTty(Proc& p, const std::string& text, int timeoutMs) {
  return WaitText(p, p.ttyText, text, timeoutMs);
}

bool WaitOut(Proc& p, const std::string& text, int timeoutMs) {
  return WaitText(p, p.outText, text, timeoutMs);
}

bool WaitFor(Proc& p, const std::function<bool()>& ready, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ready()) {
    int left = Remaining(deadline);
    if (left == 0) return false;
    if (!Pump(p, left > 200 ? 200 : left) && !ready()) return false;
  }
  return true;
}

bool Finish(Proc& p, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool ended = Reap(p, false);
    // The terminal stays open as long as we hold the master; once the process has ended,
    // what is left in it is read without waiting for an end of data.
    if (ended && p.out < 0 && p.err < 0) {
      while (p.master >= 0 && Pump(p, 50)) {
        if (p.master >= 0) {
          pollfd f{p.master, POLLIN, 0};
          if (poll(&f, 1, 0) <= 0) break;
        }
      }
      return true;
    }
    int left = Remaining(deadline);
    if (left == 0) return false;
    if (!Pump(p, left > 50 ? 50 : left)) {
      if (Reap(p, false)) continue;
      AwaitExit(p.pid, left);  // nothing open to read: the child's end is the event
    }
  }
}

int ExitCode(const Proc& p) {
  if (p.status == -1) return -1;
  if (WIFEXITED(p.status)) return WEXITSTATUS(p.status);
  return 128 + WTERMSIG(p.status);
}

int TermSignal(const Proc& p) {
  return p.status != -1 && WIFSIGNALED(p.status) ? WTERMSIG(p.status) : 0;
}

Result Run(const std::vector<std::string>& argv, const std::string& input, bool terminal) {
  SpawnOptions o;
  o.argv = argv;
  o.terminal = terminal;
  Proc p;
  Result r;
  if (!Start(o, p)) return r;
  Send(p, input);
  CloseInput(p);
  if (!Finish(p)) {
    kill(p.pid, SIGKILL);
    Finish(p, 2000);
    r.code = -2;
  } else {
    r.code = ExitCode(p);
  }
  r.out = p.outText;
  r.err = p.errText;
  r.tty = p.ttyText;
  return r;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/kestravo-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  path = d != nullptr ? d : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string TempDir::File(const std::string& name, const std::string& content) const {
  std::string f = path + "/" + name;
  std::ofstream(f, std::ios::binary) << content;
  return f;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool WaitChild(pid_t pid, int& status, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return r == pid;  // not our child: nothing to wait for
    int left = Remaining(deadline);
    if (left == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    AwaitExit(pid, left);
  }
}

bool WaitGone(pid_t pid, int timeoutMs) {
  bool gone = AwaitExit(pid, timeoutMs);
  int st;
  if (gone) waitpid(pid, &st, WNOHANG);  // an orphan that came to us is reaped
  return gone;
}

bool WaitNoChildren(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st;
    pid_t r = waitpid(-1, &st, WNOHANG);
    if (r < 0 && errno == ECHILD) return true;
    if (r != 0) continue;
    int left = Remaining(deadline);
    if (left == 0) return false;
    pid_t child = SomeChild();
    if (child > 0) {
      AwaitExit(child, left);
    } else {
      struct timespec ts{0, 1000000};  // it has ended between the two looks: reaped next time
      nanosleep(&ts, nullptr);
    }
  }
}

bool WaitAsleep(pid_t tid, int timeoutMs) {
  // "/proc/TID/task/TID/stat", made without the allocator or stdio.
  char num[16];
  int k = 0;
  for (unsigned v = static_cast<unsigned>(tid); k == 0 || v > 0; v /= 10)
    num[k++] = static_cast<char>('0' + v % 10);
  char path[64];
  int at = 0;
  auto put = [&](const char* s) {
    while (*s != '\0') path[at++] = *s++;
  };
  auto putNum = [&] {
    for (int i = k - 1; i >= 0; --i) path[at++] = num[i];
  };
  put("/proc/");
  putNum();
  put("/task/");
  putNum();
  put("/stat");
  path[at] = '\0';
  for (int waited = 0; waited < timeoutMs; ++waited) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* paren = std::strrchr(buf, ')');  // the name may hold blanks and parentheses
    if (paren != nullptr && paren[1] == ' ' && paren[2] == 'S') return true;
    struct timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

bool Await(const std::function<bool()>& ready, int timeoutMs) {
  for (auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs); !ready();) {
    if (Clock::now() > deadline) return false;
    struct timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
  return true;
}

pid_t AwaitPidInFile(const std::string& path, int timeoutMs) {
  pid_t pid = 0;
  Await(
      [&] {
        std::ifstream in(path);
        long n = 0;
        if (in >> n && n > 0) pid = static_cast<pid_t>(n);
        return pid > 0;
      },
      timeoutMs);
  return pid;
}

char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t paren = stat.rfind(')');  // the name may hold blanks and parentheses
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

bool AwaitEndSeen(pid_t monitor, pid_t child, int timeoutMs) {
  if (!AwaitExit(child, timeoutMs)) return false;
  // Once the monitor's watcher has seen the end it reaps the child, where the kernel signals
  // groups by descriptor; else it keeps the child and stays to reap orphans, in a descriptor
  // table of its own that holds nothing.
  std::string tasks = "/proc/" + std::to_string(monitor) + "/task";
  return Await([&] {
    if (StateOf(child) == 0 || StateOf(monitor) == 0 || StateOf(monitor) == 'Z') return true;
    DIR* d = opendir(tasks.c_str());
    if (d == nullptr) return true;
    bool empty = false;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::error_code ec;
      auto fds = std::filesystem::directory_iterator(tasks + "/" + e->d_name + "/fd", ec);
      if (!ec && fds == std::filesystem::directory_iterator()) empty = true;
    }
    closedir(d);
    return empty;
  }, timeoutMs);
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0; }

}  // namespace kt
