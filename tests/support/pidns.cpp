#include "tests/support/pidns.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/proc.h"

extern char** environ;

namespace kt {

namespace {

// Writes what failed, with the system's reason, into fd and ends the process: how a child
// that could not make the namespace tells why. Safe between fork and exec.
[[noreturn]] void Refuse(int fd, const char* what) {
  char text[160];
  int n = 0;
  auto put = [&](const char* s) {
    while (*s != '\0' && n < static_cast<int>(sizeof text)) text[n++] = *s++;
  };
  put(what);
  put(": ");
  put(strerrordesc_np(errno) != nullptr ? strerrordesc_np(errno) : "unknown error");
  ssize_t w = write(fd, text, static_cast<size_t>(n));
  (void)w;
  _exit(90);
}

// In a child of ours: makes a PID and mount namespace, with mounts of its own that pass
// nothing back to the system's, and forks the first process of the new namespace, which
// mounts that namespace's /proc. Returns 0 in the first process and its id (or -1) in the
// caller. A step that fails writes why into setup and ends the process: the system would not
// make the namespace.
pid_t ForkFirstProcess(int setup) {
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) Refuse(setup, "no PID and mount namespace");
  // The /proc mounted below must not show in the system's mounts. Every mount private from the
  // root down; in a chroot, whose root is no mount point, the /proc that is mounted over, which
  // is all that the namespace changes.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
      mount("none", "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    Refuse(setup, "neither / nor /proc can be made a private mount");
  pid_t first = fork();
  if (first == 0 && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    Refuse(setup, "no /proc of the new PID namespace");
  return first;
}

// Reads fd to its end: what a child wrote there.
std::string ReadToEnd(int fd) {
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

bool InPidNamespace(const std::function<std::string()>& body, std::string& why) {
  why.clear();
  if (geteuid() != 0) {
    why = "a PID namespace is made only as root";
    return false;
  }
  // setup: why the namespace could not be made; at its end (every writer gone) it stands.
  // report: what the body found wrong.
  int setup[2], report[2];
  if (pipe2(setup, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    why = "no pipe to the namespace";
    return true;
  }
  pid_t outer = fork();
  if (outer == 0) {
    close(setup[0]);
    close(report[0]);
    pid_t first = ForkFirstProcess(setup[1]);
    close(setup[1]);
    if (first == 0) {
      std::string failed = body();
      ssize_t w = write(report[1], failed.data(), failed.size());
      (void)w;
      _exit(failed.empty() ? 0 : 1);
    }
    int st = 0;
    while (waitpid(first, &st, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 93);
  }
  close(setup[1]);
  close(report[1]);
  std::string refused = ReadToEnd(setup[0]);
  close(setup[0]);
  std::string text = ReadToEnd(report[0]);
  close(report[0]);
  int st = 0;
  if (!WaitChild(outer, st, 120000)) {
    why = "the namespace's first process did not end";
    return true;
  }
  if (!refused.empty()) {
    why = refused;
    return false;
  }
  int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (code != 0) why = text.empty() ? "the namespace's body ended with " + std::to_string(code) : text;
  return true;
}

std::string WhyNoPidNamespace() {
  std::string why;
  return InPidNamespace([] { return std::string(); }, why) ? std::string() : why;
}

pid_t StartAs(uid_t uid, const std::vector<std::string>& argv, int stdinFd, int outFd, bool ownGroup) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(stdinFd >= 0 ? stdinFd : null, 0);
    dup2(outFd >= 0 ? outFd : null, 1);
    dup2(outFd >= 0 ? outFd : null, 2);
    if (uid != 0) {
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(98);
    }
    DefaultSignals();
    execve(args[0], args.data(), environ);
    _exit(99);
  }
  return pid;
}

std::string WhyCannotRun(uid_t uid, const std::vector<std::string>& programs) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) Refuse(report[1], "no change of user");
    for (const std::string& p : programs)
      if (access(p.c_str(), X_OK) != 0) Refuse(report[1], p.c_str());
    _exit(0);
  }
  close(report[1]);
  std::string why = pid > 0 ? ReadToEnd(report[0]) : "no process";
  close(report[0]);
  int st = 0;
  if (pid > 0) WaitChild(pid, st);
  return why.empty() ? why : "user " + std::to_string(uid) + " cannot run " + why;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(in, line);
    // The name may hold blanks and parentheses, so the last one counts: "12 (a) b) S 7" leaves "S
    // 7", parent 7. A process that has ended meanwhile gives no line and is skipped.
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(line.substr(paren + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  closedir(d);
  return out;
}

bool NextPidWillBe(pid_t want) {
  // EPERM also means that the id is in use; only ESRCH shows it free.
  if (kill(want, 0) == 0 || errno != ESRCH) return false;  // the id is held
  std::ofstream last("/proc/sys/kernel/ns_last_pid");
  // The kernel counts on from the last id given, so for 300 this writes 299. Another fork in the
  // namespace before the caller's would take the id.
  last << (want - 1);
  last.close();
  return !last.fail();
}

std::vector<pid_t> PidfdsHeldBy(pid_t pid) {
  std::vector<pid_t> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Pid:", 0) == 0) out.push_back(static_cast<pid_t>(std::atol(line.c_str() + 4)));
  }
  closedir(d);
  return out;
}

bool StartFirstProcess(const std::vector<std::string>& argv, int in, int out, FirstProcess& fp,
                       std::string& refused) {
  refused.clear();
  if (geteuid() != 0) {
    refused = "a PID namespace is made only as root";
    return false;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
  const char* path = std::getenv("PATH");
  env.push_back(std::string("PATH=") + TESTCHILD_DIR + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // setup: why the namespace could not be made, at its end once the program runs (its copy
  // goes at the exec); report: the first process's id.
  int setup[2], report[2];
  if (pipe2(setup, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t outer = fork();
  if (outer == 0) {
    // Signals at their defaults, here and so in the program: this process ends as the first
    // one ends, by the same signal too.
    DefaultSignals();
    close(setup[0]);
    close(report[0]);
    pid_t first = ForkFirstProcess(setup[1]);
    if (first == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(in >= 0 ? in : null, 0);
      dup2(out >= 0 ? out : null, 1);
      dup2(out >= 0 ? out : null, 2);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(setup[1]);
    ssize_t w = write(report[1], &first, sizeof first);
    (void)w;
    close(report[1]);
    int st = 0;
    while (waitpid(first, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(st)) {
      signal(WTERMSIG(st), SIG_DFL);
      prctl(PR_SET_DUMPABLE, 0);
      kill(getpid(), WTERMSIG(st));
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 94);
  }
  close(setup[1]);
  close(report[1]);
  refused = ReadToEnd(setup[0]);
  close(setup[0]);
  pid_t first = -1;
  ssize_t n = read(report[0], &first, sizeof first);
  close(report[0]);
  if (!refused.empty() || n != static_cast<ssize_t>(sizeof first) || first <= 0) {
    int st = 0;
    WaitChild(outer, st, 10000);
    return false;
  }
  fp.outer = outer;
  fp.pid = first;
  return true;
}

FirstRun::~FirstRun() {
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  if (fp.outer > 0) {
    kill(fp.pid, SIGKILL);  // the namespace ends with its first process
    int st;
    WaitChild(fp.outer, st);
  }
}

bool FirstRun::Start(const std::vector<std::string>& argv, std::string& refused) {
  int i[2];
  if (pipe2(i, O_CLOEXEC) != 0) return false;
  bool ok = StartReading(argv, i[0], refused);
  close(i[0]);
  in = i[1];
  return ok;
}

bool FirstRun::StartReading(const std::vector<std::string>& argv, int input, std::string& refused) {
  int o[2];
  refused.clear();
  if (pipe2(o, O_CLOEXEC) != 0) return false;
  bool ok = StartFirstProcess(argv, input, o[1], fp, refused);
  close(o[1]);
  out = o[0];
  return ok;
}

bool FirstRun::WaitFor(const std::string& text, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.find(text) == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd p{out, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) != 1) return false;
    char buf[4096];
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

int FirstRun::End() {
  if (in >= 0) close(in);
  in = -1;
  WaitFor("\x01", 20000);  // to the end of the output
  int st = 0;
  if (!WaitChild(fp.outer, st, 20000)) return -1;
  fp.outer = -1;
  return st;
}

}  // namespace kt
