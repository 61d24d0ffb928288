#include "tests/support/pidns.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/proc.h"

extern char** environ;

namespace kt {

bool InPidNamespace(const std::function<std::string()>& body, std::string& why) {
  why.clear();
  if (geteuid() != 0) return false;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t outer = fork();
  if (outer == 0) {
    close(report[0]);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(90);
    pid_t first = fork();  // the first process of the new namespace
    if (first == 0) {
      if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(92);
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
  close(report[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(report[0]);
  int st = 0;
  if (!WaitChild(outer, st, 120000)) {
    why = "the namespace's first process did not end";
    return true;
  }
  int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (code >= 90 && code <= 92) return false;  // the system would not make the namespace
  if (code != 0) why = text.empty() ? "the namespace's body ended with " + std::to_string(code) : text;
  return true;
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
    execve(args[0], args.data(), environ);
    _exit(99);
  }
  return pid;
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
  if (kill(want, 0) == 0 || errno != ESRCH) return false;  // the id is held
  std::ofstream last("/proc/sys/kernel/ns_last_pid");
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

}  // namespace kt
